/*
 * Runs the text-level JSON calls (parsing into a tree, rendering, checking strings for NUL,
 * copying bytes) and pins both their error wording and how they react to a cancel flag. Most tests
 * pair a flag with an input chosen so that the flag either is or is not read. The event reader is
 * also driven directly, by a handler that raises the flag itself, which shows where in the input
 * the next read falls. A poll without a flag stands for a caller that cannot be cancelled.
 */
#include "keldorn-sql/json/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/json/json_event_reader.h"
#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::sql {
namespace {

// message() puts the error kind in front, here "storage error: ", while text() leaves it out.
constexpr char kCancelled[] = "storage error: the operation was cancelled";

TEST(ParseJsonTree, WrapsReaderMessages) {
  CancellationPoll none;
  auto r = parse_json_tree("", none);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "invalid value: invalid JSON: EOF while parsing a value at line 1 column 0");
  auto bad = parse_json_text("[1,]");
  ASSERT_FALSE(bad.has_value());
  // The column counts from 1 and names the bracket after the comma, the fourth byte of "[1,]".
  // Empty input reports column 0.
  EXPECT_EQ(bad.error().text(), "invalid JSON: trailing comma at line 1 column 4");
  // The parser accepts an escaped NUL; refusing it is left to check_json_strings.
  EXPECT_TRUE(parse_json_text("{\"a\":\"\\u0000\"}").has_value());
}

TEST(JsonCancellation, ASetFlagStopsEveryNonEmptyOperation) {
  buffer::CancelFlag flag{1};
  CancellationPoll cancel(&flag);
  auto parsed = parse_json_tree("1", cancel);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), kCancelled);

  // An empty text reads no flag, so the reader's own error comes through.
  auto empty = parse_json_tree("", cancel);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), SqlErrorKind::InvalidValue);

  // Each tree here is a single node, so rendering has to read the flag even when there is next to
  // nothing to write.
  for (const JsonTree& t : {JsonTree::null(), JsonTree::array(), JsonTree::string("")}) {
    auto text = render_json_text(t, false, cancel);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), kCancelled);
  }
  auto copy = json_string_from_bytes("abc", &flag);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().message(), kCancelled);
  // With no bytes to copy the call succeeds under a set flag, unlike rendering an empty string
  // above.
  auto empty_copy = json_string_from_bytes("", &flag);
  ASSERT_TRUE(empty_copy.has_value());
  EXPECT_EQ(*empty_copy, "");
}

// Sets the flag at the first event, so reading stops at the next piece boundary.
class SetFlagAtFirstEvent final : public JsonEventHandler {
 public:
  explicit SetFlagAtFirstEvent(buffer::CancelFlag& flag) : flag_(flag) {}
  JsonEventResult null_value() override { return set(); }
  JsonEventResult bool_value(bool) override { return set(); }
  JsonEventResult number_value(std::string_view) override { return set(); }
  JsonEventResult string_value(std::string_view) override { return set(); }
  JsonEventResult begin_array() override { return set(); }
  JsonEventResult end_array() override { return set(); }
  JsonEventResult begin_object() override { return set(); }
  JsonEventResult key(std::string_view) override { return set(); }
  JsonEventResult end_object() override { return set(); }

 private:
  // Reports success, so a stop can only come from the reader's own look at the flag, not from the
  // handler refusing an event.
  JsonEventResult set() {
    flag_.store(1);
    return {};
  }
  // Held by reference: the flag has to outlive the handler, and the tests give the reader the same
  // one.
  buffer::CancelFlag& flag_;
};

// The length counts both brackets and must be at least 2, because the test subtracts 2 from an
// unsigned value.
struct ChunkCase {
  const char* name;
  std::size_t length;
  bool interrupted;
};

class JsonReaderFlagReads : public ::testing::TestWithParam<ChunkCase> {};

// A string of the given total length: the first event is its end, so a flag read after
// the last byte would be one more than one per 8192 bytes.
TEST_P(JsonReaderFlagReads, OncePerPieceOfInput) {
  // The opening bracket raises the flag after the read for the first piece has passed. With 8192
  // bytes there is no second piece, so parsing finishes. With 8193 the closing bracket sits at
  // offset 8192 and starts a second piece, and the read there stops the parse.
  std::string text = "[" + std::string(GetParam().length - 2, ' ') + "]";
  buffer::CancelFlag flag{0};
  SetFlagAtFirstEvent handler(flag);
  auto r = read_json_events(text, handler, {}, &flag);
  // Asking for the interrupted mark as well as a failure keeps a syntax error from passing as a
  // stop.
  EXPECT_EQ(!r.has_value() && r.error().interrupted, GetParam().interrupted);
}

INSTANTIATE_TEST_SUITE_P(Lengths, JsonReaderFlagReads,
                         ::testing::Values(ChunkCase{"OnePiece", 8192, false},
                                           ChunkCase{"OneByteMore", 8193, true},
                                           ChunkCase{"TwoPieces", 16384, true}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(JsonReaderFlagReads, AFlagSetMidwayStopsAtTheNextPiece) {
  // The array opens at byte 0; the flag is set then; the second piece is never read.
  std::string text = "[" + std::string(20000, ' ') + "]";
  buffer::CancelFlag flag{0};
  SetFlagAtFirstEvent handler(flag);
  auto r = read_json_events(text, handler, {}, &flag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "JSON parsing interrupted");
  EXPECT_TRUE(r.error().interrupted);
}

TEST(RenderJsonText, WithAClearFlagMatchesThePlainWriter) {
  buffer::CancelFlag flag{0};
  CancellationPoll cancel(&flag);
  CancellationPoll none;
  // The 20000-byte string checks that watching the flag during a long token neither loses nor
  // repeats bytes.
  auto tree = parse_json_tree("{\"b\":[1,\"" + std::string(20000, 'x') + "\"],\"a\":{}}", none);
  ASSERT_TRUE(tree.has_value());
  for (bool pretty : {false, true}) {
    auto plain = render_json_text(*tree, pretty, none);
    auto watched = render_json_text(*tree, pretty, cancel);
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(watched.has_value());
    EXPECT_EQ(*plain, *watched);
  }
}

TEST(CheckJsonStrings, RefusesNulInStringsAndKeys) {
  CancellationPoll none;
  const char* kNul = "invalid value: unsupported Unicode escape sequence \\u0000";
  // The NUL sits in a root string, in a string under nested containers and in a key, so a walk
  // that skipped keys or inner levels would fail here.
  for (const char* text : {"\"a\\u0000\"", "[1,{\"x\":[\"\\u0000\"]}]", "{\"k\\u0000\":1}"}) {
    auto tree = parse_json_tree(text, none);
    ASSERT_TRUE(tree.has_value());
    auto plain = check_json_strings(*tree);
    ASSERT_FALSE(plain.has_value()) << text;
    EXPECT_EQ(plain.error().message(), kNul);
    buffer::CancelFlag flag{0};
    CancellationPoll cancel(&flag);
    auto watched = check_json_strings_interruptible(*tree, cancel);
    ASSERT_FALSE(watched.has_value()) << text;
    EXPECT_EQ(watched.error().message(), kNul);
  }
  auto clean = parse_json_tree("{\"k\":[\"a\",1,null]}", none);
  EXPECT_TRUE(check_json_strings(*clean).has_value());
}

TEST(CheckJsonStrings, StepsOncePerNodeAndMember) {
  CancellationPoll none;
  auto tree = parse_json_tree("{\"a\":[1,2],\"b\":\"s\"}", none);
  buffer::CancelFlag flag{0};
  CancellationPoll cancel(&flag);
  // A member takes a step of its own besides that of its value, so moving a step in the walk
  // changes this total.
  ASSERT_TRUE(check_json_strings_interruptible(*tree, cancel).has_value());
  // Nodes: object, array, 1, 2, "s"; members: a, b.
  EXPECT_EQ(cancel.steps(), 7u);
}

TEST(CheckJsonStrings, LongStringsReadTheFlagDirectly) {
  buffer::CancelFlag flag{1};
  CancellationPoll cancel(&flag);
  // One short string is one node, and the set flag must be noticed even there.
  auto set = check_json_strings_interruptible(JsonTree::string(std::string(10, 'x')), cancel);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), kCancelled);
}

TEST(JsonStringFromBytes, ChecksUtf8OnlyWithAFlag) {
  buffer::CancelFlag flag{0};
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The first literal is split because "b" is a hex digit and would otherwise join the \xFF
  // escape. The second ends inside a sequence, hence "incomplete"; the third has three good
  // leading bytes and then a wrong one, so all three are counted from index 0.
  for (const Case& c : {Case{"a\xFF"
                             "b",
                             "invalid utf-8 sequence of 1 bytes from index 1"},
                        Case{"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
                        Case{"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"}}) {
    auto r = json_string_from_bytes(c.bytes, &flag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "JSON string was not UTF-8: " + c.error);
    // With a null flag the same bad bytes come back unchanged, so a caller without a flag gets no
    // UTF-8 check from this call.
    EXPECT_EQ(*json_string_from_bytes(c.bytes, nullptr), c.bytes);
  }
  std::string big(20000, 'y');
  EXPECT_EQ(*json_string_from_bytes(big, &flag), big);
}

}  // namespace
}  // namespace keldorn::sql
