/*
 * Checks how tsvector bytes turn into text and how the reader steps through their entries. A small
 * encoder builds the well-formed inputs, while the malformed ones are spelled out byte by byte so
 * that each stops at a chosen field. Most cases run through one parameterised test that compares
 * text or error message as a single string; two further tests cover the reader's end signal and a
 * flag that is already set.
 */
#include "keldorn-sql/fts/tsvector_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
  std::string lexeme;
  std::vector<std::uint16_t> positions;  // weight << 14 | position
};

// Writes the flags byte, the entry count in four bytes, then for each entry a two-byte length, the
// lexeme, a two-byte position count and the positions, low bytes first. {"a", {1, 2}} with flags 1
// becomes 1, 1 0 0 0, 1 0, 'a', 2 0, 1 0, 2 0.
Bytes tsvector(const std::vector<Entry>& entries, std::uint8_t flags = 0) {
  const auto n = static_cast<std::uint32_t>(entries.size());
  Bytes out{flags, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  auto u16 = [&](std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  for (const Entry& e : entries) {
    u16(e.lexeme.size());
    out.insert(out.end(), e.lexeme.begin(), e.lexeme.end());
    u16(e.positions.size());
    for (std::uint16_t p : e.positions) u16(p);
  }
  return out;
}

struct TextCase {
  std::string name;
  Bytes bytes;
  std::string want;  // the text, or "error: <message>"
};

// Folds success and failure into one string, so a case can state either outcome in `want`.
std::string show(const SqlResult<std::string>& text) {
  return text ? *text : "error: " + text.error().message();
}

class TsVectorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TsVectorText, RendersOrRefuses) {
  EXPECT_EQ(show(tsvector_to_text(GetParam().bytes, nullptr)), GetParam().want);
  // A flag that stays clear must change neither the text nor the error.
  buffer::CancelFlag flag{0};
  EXPECT_EQ(show(tsvector_to_text(GetParam().bytes, &flag)), GetParam().want);
}

// 3 << 14 | 1 is position 1 with weight 3, shown as 1A; a weight of 0 shows no letter.
// CountBeyondEntries announces two entries but carries one, so it fails at the second entry's
// length.
INSTANTIATE_TEST_SUITE_P(
    Values, TsVectorText,
    ::testing::Values(
        TextCase{"WeightsAndPositions", tsvector({{"cat", {3 << 14 | 1, 3}}, {"dog", {2}}}),
                 "'cat':1A,3 'dog':2"},
        TextCase{"WeightLettersBAndC", tsvector({{"w", {2 << 14 | 5, 1 << 14 | 6}}}), "'w':5B,6C"},
        TextCase{"NoPositions", tsvector({{"word", {}}}), "'word'"},
        TextCase{"NoEntries", tsvector({}), ""},
        TextCase{"OverflowFlagDoesNotShow", tsvector({{"a", {16383}}}, 1), "'a':16383"},
        TextCase{"QuoteUnescaped", tsvector({{"it's", {}}}), "'it's'"},
        TextCase{"InvalidUtf8Replaced", tsvector({{"\xC3", {}}}), "'\xEF\xBF\xBD'"},
        TextCase{"Empty", {}, "error: invalid value: empty tsvector"},
        TextCase{"ShortHeader", {0, 1, 0, 0}, "error: invalid value: truncated tsvector header"},
        TextCase{"MissingLexemeLength",
                 {0, 1, 0, 0, 0, 3},
                 "error: invalid value: truncated tsvector lex"},
        TextCase{
            "ShortLexeme", {0, 1, 0, 0, 0, 3, 0, 'c'}, "error: invalid value: truncated lex bytes"},
        TextCase{"MissingPositionCount",
                 {0, 1, 0, 0, 0, 1, 0, 'c', 1},
                 "error: invalid value: truncated pos count"},
        TextCase{"ShortPositions",
                 {0, 1, 0, 0, 0, 1, 0, 'c', 2, 0, 1, 0},
                 "error: invalid value: truncated positions"},
        TextCase{"CountBeyondEntries",
                 {0, 2, 0, 0, 0, 1, 0, 'c', 0, 0},
                 "error: invalid value: truncated tsvector lex"}),
    [](const auto& info) { return info.param.name; });

TEST(TsVectorReader, EntriesInStoredOrderThenEnd) {
  const Bytes bytes = tsvector({{"a", {1, 2}}, {"b", {}}}, 1);
  auto reader = TsVectorReader::open(bytes);
  ASSERT_TRUE(reader.has_value());
  EXPECT_TRUE(reader->overflowed());
  EXPECT_EQ(reader->entry_count(), 2u);
  auto first = reader->next_tsvector_entry();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->lexeme.size(), 1u);
  ASSERT_EQ((*first)->position_count(), 2u);
  // Indexes count from 0, so index 1 is the second stored position, 2.
  EXPECT_EQ((*first)->position_at(1), 2);
  auto second = reader->next_tsvector_entry();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->position_count(), 0u);
  // The end is a successful result around an empty optional, distinct from an error, so both
  // layers are checked.
  auto end = reader->next_tsvector_entry();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(TsVectorText, SetFlagInterrupts) {
  buffer::CancelFlag flag{1};
  // The input is well formed, which leaves the flag as the only cause of failure.
  auto text = tsvector_to_text(tsvector({{"a", {}}}), &flag);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), interrupted_error().message());
}

}  // namespace
}  // namespace keldorn::sql
