/*
 * Checks the JSON-RPC layer in both directions. Inbound, ids are normalized into keys and a
 * request line is split into its message and, for a tools/call, its taped arguments. Outbound,
 * replies are built as trees and written under a byte cap, with shorter replacements when a reply
 * does not fit. Most expectations are exact wire text, so a change in member order, number
 * spelling or escaping shows up here.
 */
#include "keldorn-mcp/protocol/json_rpc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keldorn-mcp/protocol/capped_serializer.h"
#include "keldorn-mcp/protocol/request_frame.h"
#include "keldorn-mcp/tests/json_test_support.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::frame_json;

TEST(RequestIdJsonTest, NumberSpellingsShareAKeyButStringsDoNot) {
  auto one = parse_request_id(frame_json("1"));
  ASSERT_TRUE(one);
  EXPECT_EQ(parse_request_id(frame_json("1.0")), one);
  EXPECT_EQ(parse_request_id(frame_json("1e0")), one);
  EXPECT_NE(parse_request_id(frame_json("\"1\"")), one);
  // Negative zero keeps its sign in the key text, so it is not folded into "0".
  EXPECT_EQ(parse_request_id(frame_json("-0"))->text, "-0");
  EXPECT_EQ(parse_request_id(frame_json("\"\""))->kind, IdKind::String);
  // 9007199254740992 is 2 to the 53rd, from where a double no longer tells neighbouring integers
  // apart. Written with a fraction it is refused, while the plain integer below is accepted and
  // kept digit for digit.
  for (const char* invalid : {"1.5", "9007199254740992.0", "true", "null", "[1]", "{}"}) {
    EXPECT_FALSE(parse_request_id(frame_json(invalid))) << invalid;
  }
  EXPECT_EQ(parse_request_id(frame_json("9007199254740992"))->text, "9007199254740992");
}

TEST(RequestIdJsonTest, ReplyIdIsTheMemberAsSentOrNull) {
  // The reply repeats the sender's spelling, 7.0 and not 7, even though such spellings share one
  // key when requests are matched.
  EXPECT_EQ(compact(response_id(frame_json(R"({"id":7.0})"))), "7.0");
  EXPECT_EQ(compact(response_id(frame_json(R"({"id":"abc"})"))), "\"abc\"");
  // An id that cannot be parsed, or a message that is no object and so has no id, is answered with
  // null.
  EXPECT_EQ(compact(response_id(frame_json(R"({"id":1.5})"))), "null");
  EXPECT_EQ(compact(response_id(frame_json("[1]"))), "null");
}

TEST(JsonRpcResponseTest, MembersComeOutInKeyOrder) {
  EXPECT_EQ(compact(jsonrpc_success(json_integer(1), JsonTree::object())),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(
      compact(server_busy_error(json_integer(7), "request queue is full")),
      R"({"error":{"code":-31998,"data":{"maxPendingBytes":33554432,"maxPendingRequests":16,)"
      R"("reason":"request queue is full"},"message":"server is busy"},"id":7,"jsonrpc":"2.0"})");
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string written;
  friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, StringsAreWrittenWithTheWireEscapes) {
  auto text = serialize_capped(JsonTree::string(GetParam().text), 1024);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Escapes, EscapeTest,
                         ::testing::Values(EscapeCase{"Tab", "a\tb", R"("a\tb")"},
                                           EscapeCase{"Quote", "say \"hi\"", R"("say \"hi\"")"},
                                           EscapeCase{"AcuteAccentRaw", "\xC3\xA9", "\"\xC3\xA9\""},
                                           EscapeCase{"ControlByte", std::string("\x01", 1),
                                                      R"("\u0001")"},
                                           EscapeCase{"SlashAndDelete", "/\x7F", "\"/\x7F\""},
                                           EscapeCase{"Backslash", "a\\b", R"("a\\b")"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerializeCappedTest, TextOfExactlyTheLimitFitsOneMoreDoesNot) {
  JsonTree value = JsonTree::string("abcd");  // "abcd" is 6 bytes written
  EXPECT_EQ(serialize_capped(value, 6), "\"abcd\"");
  EXPECT_FALSE(serialize_capped(value, 5));
  EXPECT_FALSE(serialize_capped(value, 0));
  EXPECT_EQ(FrameLimitExceeded{}.message(), "response is too large");
}

TEST(ResponseFrameTest, ExactLimitIsSentAndOneMoreIsReplacedWithTheSameId) {
  constexpr std::uint64_t kLimit = 512;
  auto response_of = [](std::size_t text_bytes) {
    return jsonrpc_success(
        json_integer(3), JsonTree::object({{"t", JsonTree::string(std::string(text_bytes, 'x'))}}));
  };
  // The frame around an empty text takes 42 bytes and each x adds one, so 470 letters fill the 512
  // exactly and 471 go over.
  std::size_t overhead = compact(response_of(0)).size();
  EXPECT_EQ(response_frame_bytes(response_of(kLimit - overhead), kLimit).size(), kLimit);
  EXPECT_EQ(
      response_frame_bytes(response_of(kLimit - overhead + 1), kLimit),
      R"({"error":{"code":-32603,"data":{"hint":"narrow the query or lower its limit",)"
      R"("maxFrameBytes":512},"message":"response exceeds stdio frame limit"},"id":3,"jsonrpc":"2.0"})");
}

TEST(ResponseFrameTest, TinyLimitsFallBackToShorterReplacements) {
  // An id of 200 letters cannot be echoed within 120 bytes, which forces the replacement that
  // carries a null id and no data.
  JsonTree big = jsonrpc_success(JsonTree::string(std::string(200, 'i')), JsonTree::object());
  EXPECT_EQ(
      response_frame_bytes(big, 120),
      R"({"error":{"code":-32603,"message":"response exceeds stdio frame limit"},"id":null,"jsonrpc":"2.0"})")
      << "the id is too long to echo, so the bare error goes out";
  // When not even the bare error fits, the fixed fallback goes out anyway. It is 98 bytes, so with
  // a limit below that the frame returned is longer than the limit.
  EXPECT_EQ(response_frame_bytes(big, 10), kFrameLimitFallback);
  EXPECT_EQ(kFrameLimitFallback.size(), 98u);
}

// A request line read once: a tools/call's arguments object comes apart as a tape and
// nothing else does, and the message with the tape's tree put back is the tree of the
// whole line; a line the whole reader refuses is refused.
struct RequestFrameCase {
  const char* name;
  std::string line;
  bool taped;
  friend void PrintTo(const RequestFrameCase& c, std::ostream* os) { *os << c.name; }
};

class RequestFrameTest : public ::testing::TestWithParam<RequestFrameCase> {};

TEST_P(RequestFrameTest, ReadsAsTheWholeLineDoes) {
  const RequestFrameCase& c = GetParam();
  // Both readers get the same options, so a difference in outcome comes from the reading itself.
  // Integers are not made canonical, which keeps spellings such as -0 comparable in the final
  // text.
  sql::JsonReaderOptions options{.max_nesting = kMaxFrameNesting + 1, .canonical_integers = false};
  auto whole = sql::read_json_tree(c.line, options);
  auto frame = read_request_frame(c.line, options);
  ASSERT_EQ(frame.has_value(), whole.has_value());
  // Guards the table: a row marked as taped must be a readable line, or the return below would let
  // it pass without checking the tape.
  ASSERT_TRUE(whole.has_value() || !c.taped);
  if (!whole) return;
  EXPECT_EQ(frame->arguments.has_value(), c.taped);
  sql::JsonTree message = std::move(frame->message);
  if (frame->arguments) {
    auto arguments = frame->arguments->tree();
    ASSERT_TRUE(arguments.has_value());
    ASSERT_NE(message.find("params"), nullptr);
    // The arguments must have left the message before they are put back; otherwise the comparison
    // at the end could pass on a copy that was never removed.
    EXPECT_EQ(message.find("params")->find("arguments"), nullptr);
    message.find("params")->insert("arguments", std::move(*arguments));
  }
  EXPECT_EQ(compact(message), compact(*whole));
}

// params is spliced in as raw text, so a row can pass an array or a value that breaks off in the
// middle.
std::string call_line(const std::string& params) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}";
}

// The root, params and arguments objects add three levels to the arrays: a depth of 125 nests 128
// levels and 126 nests 129.
std::string nested_arguments(int depth) {
  return call_line(R"({"name":"t","arguments":{"a":)" + std::string(depth, '[') +
                   std::string(depth, ']') + "}}");
}

// A tape needs the method tools/call, params as an object directly under the root, and in it a
// single arguments member that is an object. A repeated arguments or params falls back to the
// plain tree, even when one of the two would have qualified. The method may follow params, so the
// choice cannot rest on what was read before the arguments. BrokenInsideArguments is marked false
// because a refused line yields no tape at all.
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestFrameTest,
    ::testing::Values(
        RequestFrameCase{"Call",
                         call_line(R"({"name":"t","arguments":{"atoms":[{"text":"a\"\u00e9",)"
                                   R"("n":-0,"f":1.50e3,"b":true,"z":null,"o":{}}]}})"),
                         true},
        RequestFrameCase{"ArgumentsBeforeNameAndMethodLast",
                         R"({"params":{"arguments":{"k":[1,{"x":"y"}]},"name":"t"},)"
                         R"("id":1,"jsonrpc":"2.0","method":"tools/call"})",
                         true},
        RequestFrameCase{"EmptyArguments", call_line(R"({"name":"t","arguments":{}})"), true},
        RequestFrameCase{
            "OtherMethod",
            R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"arguments":{"a":1}}})", false},
        RequestFrameCase{"ArgumentsArray", call_line(R"({"name":"t","arguments":[{"a":1}]})"),
                         false},
        RequestFrameCase{"ArgumentsNull", call_line(R"({"name":"t","arguments":null})"), false},
        RequestFrameCase{"ArgumentsDeeper", call_line(R"({"name":"t","x":{"arguments":{"a":1}}})"),
                         false},
        RequestFrameCase{"ParamsArray", call_line(R"([{"arguments":{"a":1}}])"), false},
        RequestFrameCase{"ArgumentsAtTheRoot",
                         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","arguments":{"a":1}})",
                         false},
        RequestFrameCase{"ArgumentsRepeated",
                         call_line(R"({"arguments":{"a":1},"name":"t","arguments":{"b":2}})"),
                         false},
        RequestFrameCase{"ArgumentsScalarThenObject",
                         call_line(R"({"arguments":5,"name":"t","arguments":{"b":2}})"), false},
        RequestFrameCase{"ParamsRepeated",
                         R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                         R"("params":{"name":"t","arguments":{"a":1}},"params":{"name":"u"}})",
                         false},
        RequestFrameCase{"RootArray", "[1,2]", false},
        RequestFrameCase{"NestingAtTheLimit", nested_arguments(125), true},
        RequestFrameCase{"NestingPastTheLimit", nested_arguments(126), false},
        RequestFrameCase{"BrokenInsideArguments", call_line(R"({"name":"t","arguments":{"a":)"),
                         false},
        RequestFrameCase{"TrailingText", call_line(R"({"name":"t","arguments":{}})") + " x",
                         false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::mcp
