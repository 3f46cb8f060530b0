/*
 * Checks how JSON trees become text: the escaping of string literals, the compact and pretty
 * layouts, and the handling of a sink that refuses a write. Output goes through a sink, either one
 * that collects everything or one with a byte limit, and each write reports success or an error
 * that the writer has to pass back.
 */
#include "keldorn-sql/json/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::sql {
namespace {

// A parse failure is recorded without ending the test, so an empty tree is returned to keep the
// caller from reading a missing value.
JsonTree parse(std::string_view text) {
  auto tree = read_json_tree(text);
  EXPECT_TRUE(tree.has_value()) << tree.error().text();
  return tree ? std::move(*tree) : JsonTree();
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string literal;
};

class EscapeJsonString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeJsonString, WritesOneLiteral) {
  StringJsonSink sink;
  ASSERT_TRUE(escape_json_string(sink, GetParam().text).has_value());
  EXPECT_EQ(sink.text(), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, EscapeJsonString,
    ::testing::Values(EscapeCase{"Empty", "", "\"\""}, EscapeCase{"Plain", "abc", "\"abc\""},
                      EscapeCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      EscapeCase{"NamedControls", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
                      EscapeCase{"OtherControlsAsLowerHex", std::string("\x01\x1f\x00", 3),
                                 "\"\\u0001\\u001f\\u0000\""},
                      EscapeCase{"SolidusDeleteAndUtf8Raw", "/\x7F\xC3\xA9", "\"/\x7F\xC3\xA9\""},
                      EscapeCase{"ControlThenDelete", "\x01\x7F", "\"\\u0001\x7F\""},
                      // Past the single-write fast path, escapes at both ends.
                      EscapeCase{"LongWithEscapes", "\n" + std::string(300, 'x') + "\"",
                                 "\"\\n" + std::string(300, 'x') + "\\\"\""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

struct LayoutCase {
  const char* name;
  std::string input;
  std::string compact;
  std::string pretty;
};

class JsonLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JsonLayouts, CompactAndPretty) {
  JsonTree tree = parse(GetParam().input);
  EXPECT_EQ(json_text(tree, JsonLayout::Compact), GetParam().compact);
  EXPECT_EQ(json_text(tree, JsonLayout::Pretty), GetParam().pretty);
}

// Pretty output indents by two spaces and puts a space after the colon, yet empty containers stay
// on one line. Input spacing is lost and keys come out sorted, since the text passes through a
// tree first, while the number 1.50 keeps its spelling.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonLayouts,
    ::testing::Values(LayoutCase{"Scalar", "1.50", "1.50", "1.50"},
                      LayoutCase{"EmptyArray", "[ ]", "[]", "[]"},
                      LayoutCase{"EmptyObject", "{ }", "{}", "{}"},
                      LayoutCase{"ObjectHoldingEmptyObject", "{\"a\":{}}", "{\"a\":{}}",
                                 "{\n  \"a\": {}\n}"},
                      LayoutCase{"Mixed", "{\"b\":{},\"a\":[1,2]}", "{\"a\":[1,2],\"b\":{}}",
                                 "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"},
                      LayoutCase{"ArrayOfObjects", "[{\"k\":null},true]", "[{\"k\":null},true]",
                                 "[\n  {\n    \"k\": null\n  },\n  true\n]"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Refuses every write after `budget` bytes, as a size cap would.
class CappedSink final : public JsonSink {
 public:
  explicit CappedSink(std::size_t budget) : budget_(budget) {}
  JsonSinkResult write(std::string_view bytes) override {
    // A refused piece is dropped whole, so the text can end up shorter than the budget. A later,
    // shorter piece could still fit, which is why the writer has to stop at the first error.
    if (text.size() + bytes.size() > budget_) return std::unexpected(std::string("too large"));
    text.append(bytes);
    return {};
  }
  std::string text;

 private:
  std::size_t budget_;
};

TEST(JsonWriter, StopsAtTheFirstRefusedWrite) {
  JsonTree tree = parse("{\"key\":[\"abcdef\",2]}");
  const std::string full = json_text(tree);
  CappedSink exact(full.size());
  EXPECT_TRUE(write_json_compact(exact, tree).has_value());
  EXPECT_EQ(exact.text, full);

  // The full text is 20 bytes, so a limit of 19 cannot take the last brace.
  CappedSink short_by_one(full.size() - 1);
  auto r = write_json_compact(short_by_one, tree);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "too large");
  // Had the writer gone on after the refusal, later bytes could follow the gap and the text would
  // no longer be a prefix.
  EXPECT_EQ(full.substr(0, short_by_one.text.size()), short_by_one.text);
}

}  // namespace
}  // namespace keldorn::sql
