/*
 * Checks that a segment header survives encoding and parsing, that a damaged header is refused
 * with the exact error text, and that a body is cut into chunks of the right sizes. In the refusal
 * cases sample_header gives a valid header, a case changes its fields before encoding or its bytes
 * afterwards, and parsing must fail with the case's detail. The digest at the end is checked
 * before the contents, so byte edits aimed at a later check are resealed first.
 */
#include "keldorn-vector/segment_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "keldorn-crypto/blake3.h"

namespace keldorn::vector {
namespace {

using Bytes = std::vector<std::uint8_t>;

SegmentHeader sample_header() {
  SegmentHeader h;
  h.config_digest.fill(0xab);
  h.dim = 384;
  h.metric = 2;
  h.point_count = 1000;
  h.max_row_id = 1204;
  h.root_page = 77;
  h.root_txn_id = 9;
  h.vector_column = 3;
  h.filter_columns = {1, 4};
  // Two filter columns need two dictionaries, and the first key is two bytes long: the byte
  // offsets in the refusal cases count on these sizes.
  h.dictionaries = {{{0x05, 'a'}, {0x05, 'b'}}, {{0x04, 0x81, 0x02}}};
  h.body_digest.fill(0x11);
  h.chunk_count = 2;
  h.note = "test";
  return h;
}

// Replaces the final digest with the right one for the bytes before it.
void reseal(Bytes& bytes) {
  // The subtraction is unsigned, so the input must hold at least kHeaderDigestBytes bytes.
  bytes.resize(bytes.size() - kHeaderDigestBytes);
  const auto digest = crypto::blake3_hash(bytes);
  bytes.insert(bytes.end(), digest.begin(), digest.end());
}

// The offset of the filter column count: magic, version, digest, dim, metric, five u64
// and u32 fields before it.
constexpr std::size_t kFilterCountAt = 7 + 2 + 32 + 2 + 1 + 8 * 4 + 4;

TEST(SegmentHeaderTest, RoundTrips) {
  const SegmentHeader h = sample_header();
  auto parsed = parse_segment_header(encode_segment_header(h));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->config_digest, h.config_digest);
  EXPECT_EQ(parsed->dim, 384);
  EXPECT_EQ(parsed->metric, 2);
  EXPECT_EQ(parsed->max_row_id, 1204u);
  EXPECT_EQ(parsed->root_page, 77u);
  EXPECT_EQ(parsed->root_txn_id, 9u);
  EXPECT_EQ(parsed->vector_column, 3u);
  EXPECT_EQ(parsed->filter_columns, h.filter_columns);
  EXPECT_EQ(parsed->dictionaries, h.dictionaries);
  EXPECT_EQ(parsed->body_digest, h.body_digest);
  EXPECT_EQ(parsed->chunk_count, 2u);
  EXPECT_EQ(parsed->note, "test");
  EXPECT_EQ(segment_table_name("Docs"), "__annseg_Docs");
  // 258 is 0x0102, and the highest byte comes first, so keys sort as bytes in the order of their
  // numbers.
  EXPECT_EQ(segment_key(258), (std::array<std::uint8_t, 4>{0, 0, 1, 2}));
}

struct HeaderCase {
  const char* name;
  std::function<void(SegmentHeader&)> fields;  // changed before encoding
  std::function<void(Bytes&)> bytes;           // changed after
  std::string detail;
};

class SegmentHeaderRefusalTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SegmentHeaderRefusalTest, GivesTheDetail) {
  const auto& c = GetParam();
  SegmentHeader h = sample_header();
  if (c.fields) c.fields(h);
  Bytes bytes = encode_segment_header(h);
  if (c.bytes) c.bytes(bytes);
  auto parsed = parse_segment_header(bytes);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), c.detail);
}

const HeaderCase kHeaderCases[] = {
    {"ThirtyOneBytes", nullptr, [](Bytes& b) { b.resize(31); }, "truncated"},
    {"SelfHashBeforeMagic", nullptr,
     [](Bytes& b) {
       // Magic and digest are both wrong here, and the digest's error must be the one reported.
       b[0] = 'X';
       b.back() ^= 1;
     },
     "self-hash mismatch (corrupt)"},
    {"ShorterThanMagic", nullptr,
     [](Bytes& b) {
       // Six bytes stay before the digest, one short of the magic.
       b.erase(b.begin() + 6, b.end() - kHeaderDigestBytes);
       reseal(b);
     },
     "truncated"},
    {"BadMagic", nullptr,
     [](Bytes& b) {
       b[6] = 1;
       reseal(b);
     },
     "bad magic"},
    {"CutInsideFields", nullptr,
     [](Bytes& b) {
       b.erase(b.begin() + 20, b.end() - kHeaderDigestBytes);
       reseal(b);
     },
     "truncated"},
    {"FilterCountBeyondHeader", nullptr,
     [](Bytes& b) {
       // 2^30 column numbers of four bytes each would take 4 GiB, far more than the header holds.
       const std::uint32_t huge = 1u << 30;
       std::memcpy(b.data() + kFilterCountAt, &huge, 4);
       reseal(b);
     },
     "filter column count exceeds the header"},
    {"DictionaryCount", [](SegmentHeader& h) { h.dictionaries.pop_back(); }, nullptr,
     "dictionary count does not match filter columns"},
    {"CodesNotCanonical", nullptr,
     [](Bytes& b) {
       // The first entry's code follows its u64 length and two key bytes.
       const std::size_t at = kFilterCountAt + 4 + 8 + 4 + 8 + 8 + 2;
       // With kFilterCountAt at 80, this is byte 114.
       b[at] = 1;
       reseal(b);
     },
     "dictionary codes are not canonical"},
    {"DuplicateKeys", [](SegmentHeader& h) { h.dictionaries[0][1] = h.dictionaries[0][0]; },
     nullptr, "dictionary contains duplicate keys"},
    {"KeyLengthBeyondHeader", nullptr,
     [](Bytes& b) {
       // The first key's length stands at byte 104, and 2^40 key bytes would run far past the end.
       const std::uint64_t huge = 1ULL << 40;
       std::memcpy(b.data() + kFilterCountAt + 4 + 8 + 4 + 8, &huge, 8);
       reseal(b);
     },
     "truncated"},
    {"TrailingBytes", nullptr,
     [](Bytes& b) {
       // The added zero lies between the last field and the digest, so the new digest covers it.
       b.insert(b.end() - kHeaderDigestBytes, 0);
       reseal(b);
     },
     "trailing bytes"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SegmentHeaderRefusalTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentChunksTest, FullChunksThenAShortLastOne) {
  const Bytes body(2 * kSegmentChunkBytes + 5, 3);
  const auto chunks = chunk_segment_body(body);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), kSegmentChunkBytes);
  EXPECT_EQ(chunks[1].size(), kSegmentChunkBytes);
  EXPECT_EQ(chunks[2].size(), 5u);
  // A body of exactly one chunk gives one chunk, with no empty one after it.
  EXPECT_EQ(chunk_segment_body(Bytes(kSegmentChunkBytes, 1)).size(), 1u);
}

}  // namespace
}  // namespace keldorn::vector
