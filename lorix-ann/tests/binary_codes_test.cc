/*
 * Pins the binary encoding, which multiplies a vector by a fixed row of signs, mixes it block by
 * block with a Hadamard transform and keeps one bit per result. empty_binary_codes gives the signs
 * and the block size that encode_binary needs, build_binary_codes does both for a whole array of
 * points, and binary_codes_from_parts takes finished arrays and checks that they agree. The tests
 * use exact digests, bit patterns and error texts, so a change to the sign sequence, the bit order
 * or the order of the checks shows up here.
 */
#include "lorix-ann/binary_codes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

// The signs depend on the dimension alone. Codes are comparable only when made with the same
// signs, so the whole sequence is held by a digest; the first 32 are spelled out to give a
// readable failure. The last line asks twice to show that no generator state carries over between
// calls.
TEST(RandomSignsTest, FirstSignsOfDimension384AreFixed) {
  auto signs = random_signs(384);
  ASSERT_TRUE(signs.has_value());
  ASSERT_EQ(signs->size(), 384u);
  std::string first;
  for (int i = 0; i < 32; ++i) first += (*signs)[i] > 0 ? '+' : '-';
  EXPECT_EQ(first, "+--++--+++-+--+-++++-+--+++++--+");
  EXPECT_EQ(testing::digest(*signs),
            "76eaf11e95072f66ba858c00357b24ec373aa9d4e2105b23a3e82ad68f346975");
  EXPECT_EQ(*random_signs(384), *signs);
}

// The block size is the largest power of two that divides the dimension: 100 = 4 * 25 gives 4, 384
// = 128 * 3 gives 128, and an odd 65 gives 1. The word count is the dimension over 64 rounded up,
// so 65 needs 2.
struct ShapeCase {
  std::uint64_t dim;
  std::uint64_t block_size;
  std::uint64_t code_words;
};

class BinaryShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// The empty form holds signs and shape but no codes, which is enough to encode a single vector
// against it, as the tests below do.
TEST_P(BinaryShapeTest, EmptyFormCarriesTheShape) {
  auto codes = empty_binary_codes(GetParam().dim);
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes->block_size, GetParam().block_size);
  EXPECT_EQ(codes->code_words, GetParam().code_words);
  EXPECT_EQ(codes->signs.size(), GetParam().dim);
  EXPECT_TRUE(codes->words.empty());
}

INSTANTIATE_TEST_SUITE_P(Dims, BinaryShapeTest,
                         ::testing::Values(ShapeCase{1, 1, 1}, ShapeCase{64, 64, 1},
                                           ShapeCase{65, 1, 2}, ShapeCase{100, 4, 2},
                                           ShapeCase{384, 128, 6}, ShapeCase{768, 256, 12},
                                           ShapeCase{1024, 1024, 16}),
                         [](const auto& info) { return fmt::format("Dim{}", info.param.dim); });

// Zeros stay zero through signs and mixing, and a bit is set for a value of at least 0, so all 100
// bits are on. They fill word 0 and the low 36 bits of word 1; the 28 bits above must stay clear,
// since binary_codes_from_parts refuses codes that set them.
TEST(EncodeBinaryTest, ZeroVectorSetsEveryBit) {
  auto codes = empty_binary_codes(100);
  std::vector<float> zero(100, 0.0f);
  std::vector<std::uint64_t> words(2, 0);
  ASSERT_TRUE(encode_binary(zero, codes->signs, codes->block_size, words).has_value());
  EXPECT_EQ(words[0], ~std::uint64_t{0});
  EXPECT_EQ(words[1], (std::uint64_t{1} << 36) - 1);
}

// A block of one mixes nothing, so each bit can be worked out by hand. Component i sits at bit i %
// 64 of word i / 64, and component 64 proves the step into the second word.
TEST(EncodeBinaryTest, BlockOfOneIsTheSignedSign) {
  auto codes = empty_binary_codes(65);
  const auto v = testing::random_vectors(1, 65, 9);
  std::vector<std::uint64_t> words(2, 0);
  ASSERT_TRUE(encode_binary(v, codes->signs, 1, words).has_value());
  for (int i = 0; i < 65; ++i) {
    const bool bit = (words[i / 64] >> (i % 64)) & 1;
    EXPECT_EQ(bit, codes->signs[i] * v[i] >= 0.0f) << i;
  }
}

TEST(EncodeBinaryTest, HadamardMixesWithinABlock) {
  // dim 2, signs s: workspace (s0 v0, s1 v1) -> (sum, difference).
  auto codes = empty_binary_codes(2);
  // Each input is multiplied by its own sign beforehand, and a sign times itself is 1, so the
  // expected bits hold whatever the two signs are.
  const float s0 = codes->signs[0];
  const float s1 = codes->signs[1];
  const std::vector<float> v = {3.0f * s0, -1.0f * s1};  // signed: (3, -1) -> (2, 4)
  std::vector<std::uint64_t> words(1, 0);
  ASSERT_TRUE(encode_binary(v, codes->signs, 2, words).has_value());
  // Both 2 and 4 are nonnegative, so bits 0 and 1 are set, giving 3. The second vector ends as (2,
  // -4) and keeps bit 0 only.
  EXPECT_EQ(words[0], 3u);
  const std::vector<float> w = {-1.0f * s0, 3.0f * s1};  // (-1, 3) -> (2, -4)
  words[0] = 0;
  ASSERT_TRUE(encode_binary(w, codes->signs, 2, words).has_value());
  EXPECT_EQ(words[0], 1u);
}

// A code of 384 bits takes 6 words, and point 299 starts at word 299 * 6 = 1794. Encoding that
// last point alone must give the same words as the bulk build.
TEST(BuildBinaryCodesTest, EncodesEveryPointAndRefusesBadValues) {
  const auto v = testing::random_vectors(300, 384, 4);
  auto codes = build_binary_codes(v, 384);
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes->words.size(), 300u * 6);
  std::vector<std::uint64_t> one(6, 0);
  ASSERT_TRUE(
      encode_binary(std::span(v).subspan(299 * 384, 384), codes->signs, 128, one).has_value());
  EXPECT_TRUE(std::equal(one.begin(), one.end(), codes->words.begin() + 299 * 6));

  auto empty = build_binary_codes({}, 8);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->signs.size(), 8u);

  std::vector<float> bad(16, 0.0f);
  // Flat index 11 is component 3 of the second point. The limit in the message is sqrt(largest
  // float / (dimension * 8)), here with 8 * 8 = 64.
  bad[11] = NAN;
  EXPECT_EQ(
      build_binary_codes(bad, 8).error().message(),
      "binary-code vector value at flat index 11 must be finite with absolute magnitude at most "
      "2.3058429404942162e18 for dimension 8, got NaN");
  // The array still holds the NaN, so these two messages also show that the shape is checked
  // before any value, and a zero dimension before the division by it.
  EXPECT_EQ(build_binary_codes(bad, 3).error().message(),
            "binary-code vector length 16 must be divisible by dimension 3");
  EXPECT_EQ(build_binary_codes(bad, 0).error().message(),
            "binary-code vector dimension must be greater than zero");
}

struct BinaryPartsCase {
  const char* name;
  std::vector<std::uint64_t> words;
  std::uint64_t code_words;
  std::uint64_t dim;
  std::uint64_t block_size;
  int bad_sign_index;  // -1: all signs valid
  std::string error;   // empty: accepted
};

class BinaryCodesFromPartsTest : public ::testing::TestWithParam<BinaryPartsCase> {};

// Signs start as all ones, and one is spoiled with 0.5 when the case asks for it. The texts must
// match exactly, so each refused case pins which check speaks.
TEST_P(BinaryCodesFromPartsTest, ChecksInOrder) {
  const auto& c = GetParam();
  VectorData signs(c.dim, 1.0f);
  if (c.bad_sign_index >= 0) signs[c.bad_sign_index] = 0.5f;
  auto codes = binary_codes_from_parts(WipedVector<std::uint64_t>(c.words.begin(), c.words.end()),
                                       c.code_words, std::move(signs), c.block_size);
  if (c.error.empty()) {
    EXPECT_TRUE(codes.has_value()) << codes.error().display();
  } else {
    ASSERT_FALSE(codes.has_value());
    EXPECT_EQ(codes.error().message(), c.error);
  }
}

// With dimension 100 the second word of a code may use bits 0 to 35. Bit 30 is therefore accepted,
// while bit 36, which would be component 100, is refused, here in the second of two codes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryCodesFromPartsTest,
    ::testing::Values(
        BinaryPartsCase{"Valid", {1, (1u << 30)}, 2, 100, 4, -1, ""},
        BinaryPartsCase{
            "DimensionZero", {}, 0, 0, 1, -1, "binary-code dimension must be greater than zero"},
        BinaryPartsCase{
            "CodeWords", {}, 1, 100, 4, -1, "binary code_words 1 must equal ceil(100/64) = 2"},
        BinaryPartsCase{"CodeLength",
                        {1, 2, 3},
                        2,
                        100,
                        4,
                        -1,
                        "binary code length 3 must be divisible by code_words 2"},
        BinaryPartsCase{
            "BlockEight",
            {},
            2,
            100,
            8,
            -1,
            "binary block size 8 must be a nonzero power of two dividing dimension 100"},
        BinaryPartsCase{
            "BlockZero",
            {},
            2,
            100,
            0,
            -1,
            "binary block size 0 must be a nonzero power of two dividing dimension 100"},
        BinaryPartsCase{
            "SignHalf", {}, 2, 100, 4, 7, "binary sign for dimension 7 must be -1 or 1, got 0.5"},
        BinaryPartsCase{"BitThirtySix",
                        {0, 0, 0, std::uint64_t{1} << 36},
                        2,
                        100,
                        4,
                        -1,
                        "binary code sets bits beyond the vector dimension"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::lorix_ann
