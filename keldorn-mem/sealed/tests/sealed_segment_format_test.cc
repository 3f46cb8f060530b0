#include "keldorn-mem/sealed/sealed_segment_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-base/hex.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"

namespace keldorn::mem {
namespace {

std::uint64_t no_charge(const SealedAtomRow&) {
  return 0;
}

std::unique_ptr<SealedAnnEntry> two_kind_entry() {
  std::vector<SealedAtomRow> rows;
  for (std::int64_t id = 1; id <= 6; ++id) {
    SealedAtomRow r;
    r.id = id;
    r.kind = id % 2 == 0 ? "note" : "fact";
    r.embedding = {static_cast<float>(id), 1.0f};
    rows.push_back(std::move(r));
  }
  auto built = build_sealed_ann_entry(std::move(rows), EmbeddingMetric::L2, 2, no_charge, nullptr);
  return std::move(**built);
}

class SealedSegmentFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    entry = two_kind_entry();
    content.fill(0x11);
    config.fill(0x22);
    bytes = encode_sealed_segment(content, config, entry->kinds, entry->index);
  }
  std::unique_ptr<SealedAnnEntry> entry;
  vector::Fingerprint content{};
  vector::Fingerprint config{};
  std::vector<std::uint8_t> bytes;
};

TEST_F(SealedSegmentFormat, RoundTrips) {
  auto parsed = parse_sealed_segment(bytes, nullptr);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->content, content);
  EXPECT_EQ(parsed->config, config);
  EXPECT_EQ(parsed->kinds, entry->kinds);
  EXPECT_EQ(parsed->parts.point_count, 6u);
  EXPECT_EQ(parsed->parts.external_row_ids.size(), 6u);
}

// The stored format is fixed: the digest is of a segment written by the encoder that
// copied a separately built body after the entries. The bytes now fill one buffer
// reserved at their exact size (libstdc++ reserves exactly what is asked), so a wrong
// size computation shows as a spare or a doubled capacity.
TEST_F(SealedSegmentFormat, KeepsTheStoredBytesInOneExactBuffer) {
  EXPECT_EQ(base::to_hex(crypto::blake3_hash(bytes), base::HexCase::Lower),
            "3973f50dac0e4e3a3638e8deb55d6131d746c2490102c36076041db4d618ce5c");
  EXPECT_EQ(bytes.capacity(), bytes.size());
}

TEST_F(SealedSegmentFormat, LayoutFailuresAreStructural) {
  auto expect_structural = [](std::vector<std::uint8_t> b) {
    auto parsed = parse_sealed_segment(b, nullptr);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().structural);
  };
  expect_structural(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 67));
  auto no_entries = bytes;
  no_entries[64] = 0;
  expect_structural(no_entries);
  // Both entries spelled "fact" (the kinds are of equal length), then codes swapped.
  auto repeated = bytes;
  const std::size_t second_text = 68 + 4 + 4 + 4 + 4;
  std::copy(bytes.begin() + 72, bytes.begin() + 76, repeated.begin() + second_text);
  expect_structural(repeated);
  auto out_of_order = bytes;
  out_of_order[76] = 1;
  expect_structural(out_of_order);
  // One dictionary entry while the body uses codes 0 and 1.
  std::vector<std::uint8_t> one_kind(bytes.begin(), bytes.begin() + 64);
  one_kind.insert(one_kind.end(), {1, 0, 0, 0, 4, 0, 0, 0, 'f', 'a', 'c', 't', 0, 0, 0, 0});
  one_kind.insert(one_kind.end(), bytes.begin() + 68 + 24, bytes.end());
  expect_structural(one_kind);
}

TEST_F(SealedSegmentFormat, BodyFailuresCarryTheDecoderError) {
  auto truncated = bytes;
  truncated.resize(truncated.size() - 5);
  auto parsed = parse_sealed_segment(truncated, nullptr);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_FALSE(parsed.error().structural);
  EXPECT_EQ(parsed.error().body.kind, vector::SegmentReadError::Kind::Segment);
  buffer::CancelFlag flag{1};
  auto cancelled = parse_sealed_segment(bytes, &flag);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().body.kind, vector::SegmentReadError::Kind::Cancelled);
}

}  // namespace
}  // namespace keldorn::mem
