/*
 * Feeds JSON text to the reader and checks the error with its line and column, the tree rendered
 * back as compact text, or the sequence of events. Two tables cover refused and accepted documents
 * through read_json_tree. Separate tests then cover what one document may leave behind for the
 * next, the reader options, and read_json_events with a handler that logs events or stops the
 * reading. The nesting helpers build documents on both sides of the depth limit, so their depths
 * and the expected columns must change together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/json/json_event_reader.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::sql {
namespace {

struct ErrorCase {
  const char* name;
  std::string input;
  std::string error;  // message with position
};

// Builds containers that hold nothing but each other: depth 2 with brackets gives "[[]]".
std::string nested(char open, char close, int depth) {
  return std::string(static_cast<std::size_t>(depth), open) +
         std::string(static_cast<std::size_t>(depth), close);
}

// Each level adds the five bytes {"a": in front, so the brace of level n stands at column 5 * (n -
// 1) + 1. For level 128 that is 5 * 127 + 1 = 636, the column expected in ObjectsTooDeep.
std::string nested_objects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(static_cast<std::size_t>(depth), '}');
  return s;
}

class JsonReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReaderErrors, ReportMessageLineAndColumn) {
  auto tree = read_json_tree(GetParam().input);
  // The tree is rendered for the failure message only if reading succeeded by mistake, so *tree is
  // not touched when there is an error.
  ASSERT_FALSE(tree.has_value()) << json_text(*tree);
  EXPECT_EQ(tree.error().text(), GetParam().error);
  // Malformed input must be told apart from a read that was interrupted.
  EXPECT_FALSE(tree.error().interrupted);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, JsonReaderErrors,
    ::testing::Values(
        ErrorCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"OnlyWhitespace", " \t", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"TwoRoots", "1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"GarbageAfterRoot", "{}x", "trailing characters at line 1 column 3"},
        ErrorCase{"ArrayTrailingComma", "[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"ObjectTrailingComma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"OpenArray", "[", "EOF while parsing a list at line 1 column 1"},
        ErrorCase{"ArrayAfterElement", "[1", "EOF while parsing a list at line 1 column 2"},
        ErrorCase{"ArrayAfterComma", "[1,", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"OpenObject", "{", "EOF while parsing an object at line 1 column 1"},
        ErrorCase{"ObjectAfterKey", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
        ErrorCase{"ObjectAfterColon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
        ErrorCase{"ObjectAfterValue", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"ObjectAfterComma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        ErrorCase{"OpenString", "\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"OpenEscape", "\"a\\", "EOF while parsing a string at line 1 column 3"},
        ErrorCase{"OpenUnicodeEscape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        ErrorCase{"BadStart", "x", "expected value at line 1 column 1"},
        ErrorCase{"SingleQuotes", "'a'", "expected value at line 1 column 1"},
        ErrorCase{"Comment", "// c\n1", "expected value at line 1 column 1"},
        ErrorCase{"NaN", "NaN", "expected value at line 1 column 1"},
        ErrorCase{"Infinity", "[Infinity]", "expected value at line 1 column 2"},
        ErrorCase{"ByteOrderMark",
                  "\xEF\xBB\xBF"
                  "1",
                  "expected value at line 1 column 1"},
        ErrorCase{"PlusSign", "+1", "expected value at line 1 column 1"},
        ErrorCase{"BareFraction", ".5", "expected value at line 1 column 1"},
        ErrorCase{"CutLiteral", "tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"MisspelledTrue", "trUe", "expected ident at line 1 column 3"},
        ErrorCase{"MisspelledNull", "[nulx]", "expected ident at line 1 column 5"},
        ErrorCase{"NoColon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"ArraySeparator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"ObjectSeparator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"NumberKey", "{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"LaterNumberKey", "{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        ErrorCase{"LeadingZero", "01", "invalid number at line 1 column 2"},
        ErrorCase{"NegativeLeadingZero", "-012", "invalid number at line 1 column 3"},
        ErrorCase{"LoneMinus", "-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"MinusLetter", "-a", "invalid number at line 1 column 2"},
        ErrorCase{"PointAtEnd", "1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"PointThenExponent", "1.e3", "invalid number at line 1 column 3"},
        ErrorCase{"ExponentAtEnd", "1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"ExponentSignAtEnd", "1e+", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"ExponentLetter", "[1ex]", "invalid number at line 1 column 4"},
        ErrorCase{"UnknownEscape", "\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"BadHexDigit", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"RawControlByte", "\"a\x01\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                  "column 3"},
        ErrorCase{"RawLineFeedInString", "\"a\nb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                  "column 0"},
        ErrorCase{"LowSurrogateFirst", "\"\\uDC00\"",
                  "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"HighSurrogateThenText", "\"\\uD800x\"",
                  "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"HighSurrogateThenOtherEscape", "\"\\uD800\\n\"",
                  "unexpected end of hex escape at line 1 column 9"},
        ErrorCase{"HighSurrogateThenNonSurrogate", "\"\\uD800\\u0041\"",
                  "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"HighSurrogateAtEnd", "\"\\uD800",
                  "EOF while parsing a string at line 1 column 7"},
        ErrorCase{"InvalidUtf8Lead", "\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"BadContinuation", "\"a\xC3(\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"Utf8Surrogate", "\"\xED\xA0\x80\"",
                  "invalid unicode code point at line 1 column 2"},
        ErrorCase{"OverlongUtf8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"ErrorOnThirdLine", "[1,\n2,\n]", "trailing comma at line 3 column 1"},
        ErrorCase{"EofAfterLineFeed", "[\n", "EOF while parsing a list at line 2 column 0"},
        ErrorCase{"ArraysTooDeep", nested('[', ']', 128),
                  "recursion limit exceeded at line 1 column 128"},
        ErrorCase{"ObjectsTooDeep", nested_objects(128),
                  "recursion limit exceeded at line 1 column 636"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  std::string input;
  // Expected output of json_text, which differs from the input where the reader or writer
  // normalises something.
  std::string compact;
};

class JsonReaderReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReaderReads, RendersBackCompact) {
  auto tree = read_json_tree(GetParam().input);
  // Must stop here on failure, since the next line dereferences the tree.
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  EXPECT_EQ(json_text(*tree), GetParam().compact);
}

// Numbers keep their spelling, even beyond 64 bits; the exception is the integer -0, which becomes
// 0, while -0.0 stays. Members are ordered by the bytes of their keys, so "B" (0x42) comes before
// "a" (0x61) and a key starting with 0xC3 comes last. Of equal keys the last value wins: b given
// as 1, 3 and 5 renders as 5. Escapes are decoded and written back only where needed, so \/
// becomes a plain slash. The pair D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four
// bytes in UTF-8. Depth 127 is the deepest accepted by default.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonReaderReads,
    ::testing::Values(
        ReadCase{"MinusZeroInteger", "-0", "0"}, ReadCase{"MinusZeroReal", "-0.0", "-0.0"},
        ReadCase{"PointZeroKept", "1.0", "1.0"}, ReadCase{"ExponentKept", "1E+02", "1E+02"},
        ReadCase{"TrailingFractionZero", "0.50", "0.50"},
        ReadCase{"LargestUnsigned", "18446744073709551615", "18446744073709551615"},
        ReadCase{"BeyondUnsigned", "18446744073709551616", "18446744073709551616"},
        ReadCase{"SmallestSigned", "-9223372036854775808", "-9223372036854775808"},
        ReadCase{"BelowSigned", "-9223372036854775809", "-9223372036854775809"},
        ReadCase{"NegativeExponent", "[-1.5e-7]", "[-1.5e-7]"},
        ReadCase{"LaterDuplicateWins", "{\"a\":1,\"a\":2}", "{\"a\":2}"},
        ReadCase{"MembersInKeyOrder", "{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
        ReadCase{"ByteOrderOfKeys", "{\"\xC3\xA9\":4,\"aa\":3,\"a\":2,\"B\":1}",
                 "{\"B\":1,\"a\":2,\"aa\":3,\"\xC3\xA9\":4}"},
        ReadCase{"LastOfManyDuplicatesWins", "{\"b\":1,\"a\":2,\"b\":3,\"a\":4,\"b\":5}",
                 "{\"a\":4,\"b\":5}"},
        ReadCase{"SiblingsAfterDeepMember",
                 "{\"z\":[[1,{\"y\":[2]}],3],\"a\":[4,\"w\"],\"m\":true}",
                 "{\"a\":[4,\"w\"],\"m\":true,\"z\":[[1,{\"y\":[2]}],3]}"},
        ReadCase{"LongStringsAndKeys",
                 "{\"a key longer than sixteen bytes\":\"a value longer than sixteen bytes\"}",
                 "{\"a key longer than sixteen bytes\":\"a value longer than sixteen bytes\"}"},
        ReadCase{"DuplicateInsideNested", "[{\"k\":[1],\"k\":{\"x\":null}}]",
                 "[{\"k\":{\"x\":null}}]"},
        ReadCase{"Escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        ReadCase{"UnicodeEscapeEitherCase", "\"\\u00e9\\u00C9\"", "\"\xC3\xA9\xC3\x89\""},
        ReadCase{"SurrogatePair", "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
        ReadCase{"EscapedNul", "\"a\\u0000b\"", "\"a\\u0000b\""},
        ReadCase{"RawUtf8", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        ReadCase{"DeleteByteRaw", "\"\x7F\"", "\"\x7F\""},
        ReadCase{"WhitespaceEverywhere", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", "{\"a\":[1,2]}"},
        ReadCase{"BareTrue", "true", "true"}, ReadCase{"BareNull", "null", "null"},
        ReadCase{"BareString", "\"s\"", "\"s\""},
        ReadCase{"EmptyContainers", "[[],{},\"\"]", "[[],{},\"\"]"},
        ReadCase{"DeepestArrays", nested('[', ']', 127), nested('[', ']', 127)},
        ReadCase{"DeepestObjects", nested_objects(127), nested_objects(127)}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The builder keeps its scratch from one document to the next on a thread: what a
// failed or larger document left behind must not leak into the next tree.
TEST(JsonTreeBuilderReuse, EachDocumentStandsAlone) {
  std::string big = "{";
  // Makes 5000 distinct keys, each with a one-element array, so that the first document needs far
  // more room than the later ones. The comma goes in front of each member but the first.
  for (int i = 0; i < 5000; ++i)
    big += (i ? ",\"" : "\"") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  big += "}";
  auto first = read_json_tree(big);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->members().size(), 5000u);
  // Input ends with three containers still open (array, object, array), so the read fails with
  // values already collected at several levels.
  EXPECT_FALSE(read_json_tree("[1,{\"a\":[2,").has_value());
  auto after_failure = read_json_tree("[3,{\"b\":4}]");
  ASSERT_TRUE(after_failure.has_value());
  EXPECT_EQ(json_text(*after_failure), "[3,{\"b\":4}]");
  // A bare scalar opens no container, so a value or level left over from the earlier documents
  // would show up in the result.
  auto scalar_after = read_json_tree("\"x\"");
  ASSERT_TRUE(scalar_after.has_value());
  EXPECT_EQ(json_text(*scalar_after), "\"x\"");
}

TEST(JsonReaderOptions, IntegerCanonicalisationCanBeTurnedOff) {
  JsonReaderOptions keep;
  // With the option off, -0 keeps its sign as an integer too. The other two numbers read the same
  // under either setting.
  keep.canonical_integers = false;
  auto tree = read_json_tree("[-0,-0.0,0]", keep);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(json_text(*tree), "[-0,-0.0,0]");
}

TEST(JsonReaderOptions, NestingLimitIsAParameter) {
  JsonReaderOptions deeper;
  // The limit is one more than the depth allowed: 129 admits 128 levels and refuses the 129th at
  // the bracket that opens it.
  deeper.max_nesting = 129;
  EXPECT_TRUE(read_json_tree(nested('[', ']', 128), deeper).has_value());
  auto refused = read_json_tree(nested('[', ']', 129), deeper);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 129");

  JsonReaderOptions flat;
  // By the same rule a limit of 1 leaves room for no container at all, and just scalars can be
  // read.
  flat.max_nesting = 1;
  EXPECT_TRUE(read_json_tree("7", flat).has_value());
  EXPECT_FALSE(read_json_tree("[]", flat).has_value());
}

// Records events as text, and can stop reading with its own message at one key.
class Recorder final : public JsonEventHandler {
 public:
  // Events in the order they arrived, each followed by a space, so an expected log ends with a
  // space too.
  std::string log;
  std::string refuse_key;
  JsonEventResult null_value() override { return note("null"); }
  JsonEventResult bool_value(bool v) override { return note(v ? "true" : "false"); }
  // The prefixes n:, s: and k: keep a number, a string and a key with the same characters apart in
  // the log.
  JsonEventResult number_value(std::string_view t) override { return note("n:" + std::string(t)); }
  JsonEventResult string_value(std::string_view t) override { return note("s:" + std::string(t)); }
  JsonEventResult begin_array() override { return note("["); }
  JsonEventResult end_array() override { return note("]"); }
  JsonEventResult begin_object() override { return note("{"); }
  JsonEventResult key(std::string_view t) override {
    // Returning an error ends the read. The handler gives the message without a position, and the
    // refused key is not logged.
    if (t == refuse_key) return std::unexpected("duplicate field `" + std::string(t) + "`");
    return note("k:" + std::string(t));
  }
  JsonEventResult end_object() override { return note("}"); }

 private:
  JsonEventResult note(std::string s) {
    log += s + " ";
    // An empty result means success and lets the reader go on to the next event.
    return {};
  }
};

TEST(JsonEventReader, ReportsEventsInInputOrderWithDuplicates) {
  Recorder r;
  // Unlike a tree, the event stream neither sorts keys nor drops duplicates: b arrives before a,
  // and then a second time. The string arrives decoded, so the escape \n is a real line feed in
  // the log.
  ASSERT_TRUE(read_json_events("{\"b\":[1,true],\"a\":null,\"b\":\"x\\ny\"}", r).has_value());
  EXPECT_EQ(r.log, "{ k:b [ n:1 true ] k:a null k:b s:x\ny } ");
}

TEST(JsonEventReader, HandlerMessageGetsThePositionWhereReadingStopped) {
  Recorder r;
  r.refuse_key = "hidden_size";
  auto result = read_json_events("{\n  \"a\": 1,\n  \"hidden_size\": 2\n}", r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "duplicate field `hidden_size` at line 3 column 15");
}

}  // namespace
}  // namespace keldorn::sql
