/*
 * Checks the map's rules on order, duplicates, caps and overflow, mostly by encoding it and
 * comparing either the exact bytes or their text form. The same encoded values then feed the
 * reader, the decoder and the concatenation, whose tests rely on the encoder being right. Expected
 * position words are spelled as position | weight << 14.
 */
#include "keldorn-sql/fts/lexeme_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/fts/to_tsvector.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/tsvector_concat.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed encode is recorded and yields an empty value, which is not a valid tsvector, so the
// caller can go on to its own comparison.
Bytes encode(const LexemeMap& map) {
  auto bytes = encode_tsvector(map, nullptr);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// An error becomes part of the returned text, so a comparison that fails shows the message.
std::string text_of(const Bytes& bytes) {
  auto text = tsvector_to_text(bytes, nullptr);
  return text ? *text : "error: " + text.error().message();
}

// to_tsvector gathers its tokens without a map; the bytes must be those of the tokens
// put into one: lexemes sharing their first eight bytes, a lexeme past 255 positions,
// words past position 16383, stop words, text that is not ASCII.
TEST(LexemeMap, ToTsVectorGivesTheBytesOfItsTokensInAMap) {
  std::string repeated;
  // A hundred rounds add "cat the" and two hundred add "cats", so the one stem "cat" occurs 300
  // times, past the cap of 255, with stop words leaving gaps among its positions.
  for (int i = 0; i < 300; ++i) repeated += i % 3 == 0 ? "cat the " : "cats ";
  std::string far;
  // 16400 words put "tail" in place 16401. Its capped position is out of range, so it must set the
  // flag and leave no entry.
  for (int i = 0; i < 16400; ++i) far += i % 2 == 0 ? "w " : "v ";
  const std::pair<TextSearchConfig, std::string> cases[] = {
      {TextSearchConfig::English, ""},
      {TextSearchConfig::English, "The cats ran; the dog runs. Running dogs!"},
      {TextSearchConfig::Simple, "abcdefghij abcdefghi abcdefgh abcdefghij ab a abcdefghik"},
      {TextSearchConfig::English, repeated},
      {TextSearchConfig::Simple, far + " tail"},
      {TextSearchConfig::English, "Caf\xC3\xA9s \xCE\x9F\xCE\xA3 caf\xC3\xA9 the"},
  };
  for (const auto& [config, text] : cases) {
    LexemeMap map;
    for (const FtsToken& token : tokenize_lexemes(config, text)) {
      // The tokenizer has already counted the stop word, so skipping it here leaves the later
      // positions as they are.
      if (token.is_stop) continue;
      ASSERT_TRUE(add_lexeme_position(map, token.text, token.position, 0));
    }
    auto got = eval_to_tsvector(config, text, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    const auto bytes = got->bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), encode(map)) << text.substr(0, 60);
  }
}

TEST(LexemeMap, CatAtTwoAndSevenEncodesAsStored) {
  LexemeMap map;
  ASSERT_TRUE(add_lexeme_position(map, "cat", 7, 0));
  ASSERT_TRUE(add_lexeme_position(map, "cat", 2, 0));
  // Added as 7 then 2, stored as 2 then 7. The bytes are flags, a count of 1, length 3, the
  // lexeme, two positions, then the positions themselves.
  EXPECT_EQ(encode(map), (Bytes{0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 2, 0, 2, 0, 7, 0}));
}

TEST(LexemeMap, EmptyMapIsFiveZeroBytes) {
  const Bytes bytes = encode(LexemeMap{});
  EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0, 0}));
  auto reader = TsVectorReader::open(bytes);
  ASSERT_TRUE(reader);
  // The end of the entries is a successful result holding nothing, hence one check for the error
  // and another for the value.
  auto entry = reader->next_tsvector_entry();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->has_value());
}

TEST(LexemeMap, PositionsOutsideTheStorableRangeOnlySetTheFlag) {
  // 16384 is the first value that needs a fifteenth bit and would run into the weight. Each round
  // takes a new map, so a flag set by one position cannot hide a miss by the other.
  for (const std::uint16_t position : {std::uint16_t{0}, std::uint16_t{16384}}) {
    LexemeMap map;
    ASSERT_TRUE(add_lexeme_position(map, "far", position, 0));
    EXPECT_TRUE(map.overflowed);
    EXPECT_TRUE(map.entries.empty());
    EXPECT_EQ(encode(map), (Bytes{1, 0, 0, 0, 0}));
  }
  LexemeMap map;
  ASSERT_TRUE(add_lexeme_position(map, "edge", 16383, 3));
  EXPECT_FALSE(map.overflowed);
  EXPECT_EQ(text_of(encode(map)), "'edge':16383A");
}

TEST(LexemeMap, PositionListsStaySortedAndDistinct) {
  LexemeMap map;
  ASSERT_TRUE(add_lexeme_position(map, "x", 5, 3));
  ASSERT_TRUE(add_lexeme_position(map, "x", 5, 0));
  ASSERT_TRUE(add_lexeme_position(map, "x", 5, 3));
  ASSERT_TRUE(add_lexeme_position(map, "x", 2, 1));
  // Position 5 stays twice because its weights differ; only the repeated pair with weight 3 is
  // dropped. The sort keys are 9, 20 and 23.
  EXPECT_EQ(map.entries["x"], (std::vector<std::uint16_t>{2 | 1 << 14, 5, 5 | 3 << 14}));
  // Weight 0 is printed without a letter, so the plain 5 is the D position.
  EXPECT_EQ(text_of(encode(map)), "'x':2C,5,5A");
}

TEST(LexemeMap, The256thPositionIsDropped) {
  LexemeMap map;
  // Positions arrive in ascending order, so the ones kept are 1 to 255. Dropping the other 45 does
  // not count as overflow.
  for (std::uint16_t p = 1; p <= 300; ++p) ASSERT_TRUE(add_lexeme_position(map, "many", p, 0));
  ASSERT_EQ(map.entries["many"].size(), 255u);
  EXPECT_EQ(map.entries["many"].back(), 255);
  EXPECT_FALSE(map.overflowed);
}

TEST(LexemeMap, LexemesComeOutInByteOrderAndKeepEntriesWithoutPositions) {
  LexemeMap map;
  ASSERT_TRUE(add_lexeme_position(map, "cats", 1, 0));
  ASSERT_TRUE(add_lexeme(map, "cat"));
  ASSERT_TRUE(add_lexeme_position(map, "b", 3, 2));
  // Adding "b" again without positions must leave its 3B in place.
  ASSERT_TRUE(add_lexeme(map, "b"));
  EXPECT_EQ(text_of(encode(map)), "'b':3B 'cat' 'cats':1");
}

TEST(LexemeMap, OverLongLexemesAreRefused) {
  // The longest length a u16 can hold, and so the last one accepted.
  const std::string longest(65535, 'x');
  const std::string too_long(65536, 'x');
  const std::string message = "invalid value: FTS lexeme is 65536 bytes; the maximum is 65535";
  LexemeMap map;
  EXPECT_TRUE(add_lexeme(map, longest));
  auto plain = add_lexeme(map, too_long);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), message);
  auto positioned = add_lexeme_position(map, too_long, 1, 0);
  ASSERT_FALSE(positioned);
  EXPECT_EQ(positioned.error().message(), message);
}

TEST(LexemeMap, SetFlagInterruptsTheEncoder) {
  // The flag is set before the call, so even a map with one entry must give the error and no
  // bytes.
  buffer::CancelFlag flag{1};
  LexemeMap map;
  ASSERT_TRUE(add_lexeme_position(map, "a", 1, 0));
  auto bytes = encode_tsvector(map, &flag);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), interrupted_error().message());
}

TEST(DecodeTsVectorEntries, ReadsEveryEntryOrTheFirstError) {
  LexemeMap map;
  ASSERT_TRUE(add_lexeme_position(map, "a", 1, 0));
  ASSERT_TRUE(add_lexeme_position(map, "b", 2, 3));
  map.overflowed = true;
  Bytes bytes = encode(map);
  bytes.push_back(0xEE);  // bytes past the last entry are never read
  auto decoded = decode_tsvector_entries(bytes, nullptr);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE(decoded->overflowed);
  ASSERT_EQ(decoded->entries.size(), 2u);
  EXPECT_EQ(decoded->entries[1].lexeme_text(), "b");
  EXPECT_EQ(decoded->entries[1].position_at(0), 2 | 3 << 14);

  // Each input breaks off one step later than the one before: no bytes, four of the five header
  // bytes, a promised entry that is missing, two of five lexeme bytes, no position count, and one
  // of two positions.
  const std::pair<Bytes, std::string> errors[] = {
      {{}, "invalid value: empty tsvector"},
      {{0, 1, 0, 0}, "invalid value: truncated tsvector header"},
      {{0, 1, 0, 0, 0}, "invalid value: truncated tsvector lex"},
      {{0, 1, 0, 0, 0, 5, 0, 'a', 'b'}, "invalid value: truncated lex bytes"},
      {{0, 1, 0, 0, 0, 1, 0, 'a'}, "invalid value: truncated pos count"},
      {{0, 1, 0, 0, 0, 1, 0, 'a', 2, 0, 1, 0}, "invalid value: truncated positions"},
  };
  for (const auto& [input, message] : errors) {
    auto failed = decode_tsvector_entries(input, nullptr);
    ASSERT_FALSE(failed) << message;
    EXPECT_EQ(failed.error().message(), message);
  }
}

// Position words carry their weight in the top two bits, as stored. Only the left operand can be
// given the overflow flag.
struct ConcatCase {
  std::string name;
  std::vector<std::pair<std::string, std::vector<std::uint16_t>>> left, right;
  bool left_overflowed = false;
  std::string want;
};

// The lexeme goes in first by itself, so one with an empty position list still gets an entry. The
// flag is assigned after the loop and replaces whatever the insertions set.
Bytes build(const std::vector<std::pair<std::string, std::vector<std::uint16_t>>>& entries,
            bool overflowed) {
  LexemeMap map;
  for (const auto& [lexeme, words] : entries) {
    EXPECT_TRUE(add_lexeme(map, lexeme));
    for (const std::uint16_t w : words) {
      EXPECT_TRUE(add_lexeme_position(map, lexeme, w & 0x3FFF, static_cast<std::uint8_t>(w >> 14)));
    }
  }
  map.overflowed = overflowed;
  return encode(map);
}

class TsVectorConcat : public ::testing::TestWithParam<ConcatCase> {};

TEST_P(TsVectorConcat, MergesWithoutShifting) {
  const ConcatCase& c = GetParam();
  // Positions on the right are not moved past those on the left: {1, 3} joined with {1A, 2} gives
  // 1,1A,2,3, and a pair found on both sides appears once.
  auto value = concat_tsvector(build(c.left, c.left_overflowed), build(c.right, false), nullptr);
  ASSERT_TRUE(value) << value.error().message();
  const auto bytes = value->bytes();
  EXPECT_EQ(bytes[0], 0) << "the operands' flags are not carried over";
  EXPECT_EQ(text_of(Bytes(bytes.begin(), bytes.end())), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TsVectorConcat,
    ::testing::Values(
        ConcatCase{"SameLexemeSamePosition", {{"cat", {1}}}, {{"cat", {1}}}, false, "'cat':1"},
        ConcatCase{"UnionOfPairs",
                   {{"cat", {1, 3}}},
                   {{"cat", {1 | 3 << 14, 2}}},
                   false,
                   "'cat':1,1A,2,3"},
        ConcatCase{"WithoutPositions", {{"a", {}}}, {{"b", {4}}}, false, "'a' 'b':4"},
        ConcatCase{"OverflowedOperandGivesClearFlag", {{"a", {1}}}, {}, true, "'a':1"}),
    [](const auto& info) { return info.param.name; });

// In the first call both operands are malformed, and the error must be the left one's. The second
// has a valid empty vector on the left, so the right operand's error comes through.
TEST(TsVectorConcat, OperandHeadersAreCheckedLeftFirst) {
  auto empty_left = concat_tsvector(Bytes{}, Bytes{0, 0}, nullptr);
  ASSERT_FALSE(empty_left);
  EXPECT_EQ(empty_left.error().message(), "invalid value: empty tsvector");
  auto short_right = concat_tsvector(Bytes{0, 0, 0, 0, 0}, Bytes{0, 0}, nullptr);
  ASSERT_FALSE(short_right);
  EXPECT_EQ(short_right.error().message(), "invalid value: truncated tsvector header");
}

}  // namespace
}  // namespace keldorn::sql
