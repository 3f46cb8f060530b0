#include "keldorn-mcp/protocol/json_rpc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "keldorn-mcp/protocol/capped_serializer.h"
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
  EXPECT_EQ(parse_request_id(frame_json("-0"))->text, "-0");
  EXPECT_EQ(parse_request_id(frame_json("\"\""))->kind, IdKind::String);
  for (const char* invalid : {"1.5", "9007199254740992.0", "true", "null", "[1]", "{}"}) {
    EXPECT_FALSE(parse_request_id(frame_json(invalid))) << invalid;
  }
  EXPECT_EQ(parse_request_id(frame_json("9007199254740992"))->text, "9007199254740992");
}

TEST(RequestIdJsonTest, ReplyIdIsTheMemberAsSentOrNull) {
  EXPECT_EQ(compact(response_id(frame_json(R"({"id":7.0})"))), "7.0");
  EXPECT_EQ(compact(response_id(frame_json(R"({"id":"abc"})"))), "\"abc\"");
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
  std::size_t overhead = compact(response_of(0)).size();
  EXPECT_EQ(response_frame_bytes(response_of(kLimit - overhead), kLimit).size(), kLimit);
  EXPECT_EQ(
      response_frame_bytes(response_of(kLimit - overhead + 1), kLimit),
      R"({"error":{"code":-32603,"data":{"hint":"narrow the query or lower its limit",)"
      R"("maxFrameBytes":512},"message":"response exceeds stdio frame limit"},"id":3,"jsonrpc":"2.0"})");
}

TEST(ResponseFrameTest, TinyLimitsFallBackToShorterReplacements) {
  JsonTree big = jsonrpc_success(JsonTree::string(std::string(200, 'i')), JsonTree::object());
  EXPECT_EQ(
      response_frame_bytes(big, 120),
      R"({"error":{"code":-32603,"message":"response exceeds stdio frame limit"},"id":null,"jsonrpc":"2.0"})")
      << "the id is too long to echo, so the bare error goes out";
  EXPECT_EQ(response_frame_bytes(big, 10), kFrameLimitFallback);
  EXPECT_EQ(kFrameLimitFallback.size(), 98u);
}

}  // namespace
}  // namespace keldorn::mcp
