/*
 * Tests the segment body from encoding through decoding to a searchable index. The round trips
 * compare searches on the written index with those on the index built from the decoded parts, once
 * with the body's vectors and once with vectors refilled from rows. Other tests pin the stored
 * bytes, the computed size, the polling for cancellation and the attribute code check. The refusal
 * table takes one small valid body, damages it in a single way per case and expects the message of
 * the first check that notices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "keldorn-base/hex.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-vector/segment_body_reader.h"
#include "keldorn-vector/segment_body_writer.h"
#include "keldorn-vector/segment_rehydrate.h"
#include "keldorn-vector/tests/ann_test_rows.h"

namespace keldorn::vector {
namespace {

using testing::Section;

// Works on a copy so that callers can still refill vectors from their rows. The check is an EXPECT
// because the ASSERT macros need a function that returns void.
AnnIndex build(const std::vector<AnnRow>& rows, std::uint64_t attr_count, std::uint8_t metric,
               std::uint16_t dim) {
  auto index = build_ann_index(testing::copy_rows(rows), attr_count, metric, dim);
  EXPECT_TRUE(index.has_value()) << index.error().display();
  return std::move(*index);
}

// Runs four seeded queries, each with and without a filter on code 1. Distances are compared
// exactly, since a reloaded index should compute on the same numbers as the written one.
void expect_same_searches(const AnnIndex& a, const AnnIndex& b, std::uint16_t dim) {
  for (std::uint32_t round = 0; round < 4; ++round) {
    auto query = testing::random_rows(1, dim, {}, 900 + round)[0].vector;
    for (const auto& filter : {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {1}}}}) {
      auto x = search_ann_index(a, query, 7, filter);
      auto y = search_ann_index(b, query, 7, filter);
      ASSERT_TRUE(x.has_value() && y.has_value());
      ASSERT_EQ(x->size(), y->size());
      for (std::size_t i = 0; i < x->size(); ++i) {
        EXPECT_EQ((*x)[i].row_id, (*y)[i].row_id);
        EXPECT_EQ((*x)[i].distance, (*y)[i].distance);
      }
    }
  }
}

// The body's own vectors, and vectors refilled from the rows by row id into a decode
// that only checked the vector section, both give back an index that searches exactly
// as the one written.
void round_trip(const std::vector<AnnRow>& rows, std::uint8_t metric, std::uint16_t dim) {
  const AnnIndex written = build(rows, 1, metric, dim);
  const auto body = encode_segment_body(written);

  auto parts = decode_segment_body(body, nullptr);
  ASSERT_TRUE(parts.has_value()) << parts.error().segment->display();
  EXPECT_EQ(parts->bookkeeping, written.max_row_id);
  // Copied out before parts is moved into the call below, which takes the two separately.
  auto vectors = parts->vectors;
  auto assembled = assemble_segment_index(std::move(*parts), std::move(vectors));
  ASSERT_TRUE(assembled.has_value()) << assembled.error().display();
  EXPECT_EQ(assembled->row_ids, written.row_ids);
  EXPECT_EQ(assembled->rows_follow_points, written.rows_follow_points);
  expect_same_searches(written, *assembled, dim);

  // In this mode the vector section is verified but not kept, so the array is empty while the
  // point count is still filled in.
  auto again = decode_segment_body(body, nullptr, SegmentVectors::CheckOnly);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->vectors.empty());
  EXPECT_EQ(again->point_count, rows.size());
  // Points are laid out in the index's own order, not the order of rows, so each row's slot has to
  // be looked up by its id.
  const auto positions = row_position_map(again->external_row_ids);
  lorix_ann::VectorData raw(rows.size() * dim);
  for (const AnnRow& r : rows) {
    // Position p owns the floats from p * dim up to (p + 1) * dim; with dimension 4, position 5
    // covers 20 to 23.
    std::copy(r.vector.begin(), r.vector.end(), raw.begin() + positions.at(r.row_id) * dim);
  }
  // The raw rows are handed over unscaled even for cosine, so equal searches also show that
  // rehydration scales as the build did.
  auto rehydrated = rehydrate_index(std::move(*again), std::move(raw), rows.size());
  ASSERT_TRUE(rehydrated.has_value()) << rehydrated.error().display();
  EXPECT_EQ(rehydrated->rows_follow_points, written.rows_follow_points);
  expect_same_searches(written, *rehydrated, dim);
}

TEST(SegmentBodyTest, RoundTripsEveryMetric) {
  const auto rows = testing::random_rows(60, 4, {3}, 17, 1000);
  for (std::uint8_t metric : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(metric));
    round_trip(rows, metric, 4);
  }
}

TEST(SegmentBodyTest, RoundTripsTheGraphForm) {
  // Large enough to leave the flat form that the 60-row bodies keep; 409 codes over 20001 rows put
  // about 49 rows under each.
  round_trip(testing::random_rows(20001, 2, {409}, 3), 0, 2);
}

// The stored format is fixed: these digests are of bodies written by the encoder that
// built each section in a temporary payload, so the in-place encoder must give the same
// bytes, in both the flat and the graph form.
TEST(SegmentBodyTest, KeepsTheStoredBytes) {
  struct Case {
    std::size_t rows;
    std::uint16_t dim;
    std::uint8_t metric;
    const char* digest;
  };
  const Case cases[] = {
      {60, 4, 0, "4c940722b2f80badd4176040ec5887f75f7737e741b477449be21177c71cdb13"},
      {60, 4, 2, "acdc4743ecd6b2163f0eb58850d6c85f5895147de332bc1c80cf6488e8ca8995"},
      {20001, 2, 1, "fe5e211501a609f7caebe67352d873ab0bb0729dbea7bb9da95191f69648a94b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // Seed 17, first id 1000 and the cardinalities are all part of what the digests pin; changing
    // one of them changes the bytes without any change in the format.
    const auto body = encode_segment_body(
        build(testing::random_rows(c.rows, c.dim, {c.rows > 1000 ? 409u : 3u}, 17, 1000), 1,
              c.metric, c.dim));
    EXPECT_EQ(base::to_hex(crypto::blake3_hash(body), base::HexCase::Lower), c.digest);
  }
}

// The exact size is known before any byte is written, and the body goes after what the
// buffer holds without moving it when that much room is reserved.
TEST(SegmentBodyTest, AppendsInPlaceAtTheComputedSize) {
  const AnnIndex index = build(testing::random_rows(60, 4, {3}, 17, 1000), 1, 0, 4);
  const auto body = encode_segment_body(index);
  ASSERT_EQ(segment_body_size(index), body.size());
  std::vector<std::uint8_t> out = {1, 2, 3};
  // Room for exactly the three bytes held plus the body: one byte more than the computed size
  // would force a reallocation and move the data pointer compared below.
  out.reserve(out.size() + body.size());
  const std::uint8_t* before = out.data();
  append_segment_body(index, out);
  EXPECT_EQ(out.data(), before);
  ASSERT_EQ(out.size(), 3 + body.size());
  // The earlier contents 1, 2 and 3 must survive; their sum is 6.
  EXPECT_EQ(out[0] + out[1] + out[2], 6);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), out.begin() + 3));
}

TEST(SegmentBodyTest, RehydrationChecksTheFilledCountFirst) {
  const auto rows = testing::random_rows(6, 2, {2}, 4);
  const auto body = encode_segment_body(build(rows, 1, 0, 2));
  auto parts = decode_segment_body(body, nullptr);
  ASSERT_TRUE(parts.has_value());
  // Here both inputs are wrong, 5 slots filled of 6 and 3 floats where 12 are needed, and the
  // count is the one reported. parts is passed as a copy because the next call needs it again.
  auto short_fill = rehydrate_index(*parts, lorix_ann::VectorData(3), 5);
  ASSERT_FALSE(short_fill.has_value());
  EXPECT_EQ(short_fill.error().display(), "rehydration filled 5 of 6 vector slots");
  // Now the count is right, so the length check is reached: 6 points of dimension 2 need 12 floats
  // and get 11.
  auto short_vectors = rehydrate_index(std::move(*parts), lorix_ann::VectorData(11), 6);
  ASSERT_FALSE(short_vectors.has_value());
  EXPECT_EQ(short_vectors.error().display(), "rehydrated vectors length 11 != n*dim 12");
}

TEST(SegmentBodyTest, CosineRehydrationScalesAndKeepsZeroRows) {
  auto rows = testing::random_rows(5, 3, {1}, 8);
  // A zero row cannot be scaled to unit length and has to come back as zeros.
  std::fill(rows[2].vector.begin(), rows[2].vector.end(), 0.0f);
  const auto body = encode_segment_body(build(rows, 1, 2, 3));
  auto parts = decode_segment_body(body, nullptr);
  ASSERT_TRUE(parts.has_value());
  const auto positions = row_position_map(parts->external_row_ids);
  lorix_ann::VectorData raw(15);
  for (const AnnRow& r : rows) {
    // The factor 7 moves the rows well away from unit length, so the norms checked below can only
    // come from the scaling in rehydrate_index.
    for (int j = 0; j < 3; ++j) raw[positions.at(r.row_id) * 3 + j] = r.vector[j] * 7.0f;
  }
  auto index = rehydrate_index(std::move(*parts), std::move(raw), 5);
  ASSERT_TRUE(index.has_value()) << index.error().display();
  const auto& points = index->index.points;
  for (std::uint64_t p = 0; p < points.n; ++p) {
    double sum = 0;
    for (float v : points.row(p)) sum += double(v) * v;
    // The zero row is found by its id, as its point position need not be its position in rows.
    if (index->row_ids[p] == rows[2].row_id) {
      EXPECT_EQ(sum, 0.0);
    } else {
      EXPECT_NEAR(sum, 1.0, 1e-5);
    }
  }
}

// Positions of a payload's fields, for the mutations below.
std::size_t array_after(const std::vector<std::uint8_t>& p, std::size_t at, std::size_t width) {
  // An array is stored as an 8-byte count followed by its entries. Twelve 4-byte entries take 8 +
  // 48 = 56 bytes, so an array at 19 would end at 75.
  std::uint64_t count = 0;
  std::memcpy(&count, p.data() + at, 8);
  return at + 8 + count * width;
}

// The type of value decides how many bytes are overwritten, which is why callers name it: a plain
// 5 would be an int and replace just half of an 8-byte count.
template <typename T>
void poke(std::vector<std::uint8_t>& p, std::size_t at, T value) {
  std::memcpy(p.data() + at, &value, sizeof(T));
}

// Positions in the list from split_sections, in stored order. They are not the tag values: graph
// is at 0 with tag 1, and sq8 at 1 with tag 3.
enum : std::size_t { kGraph, kSq8, kBinary, kTree, kIds, kAttrs, kVectors };

// The ids payload: point cells, original ids and row ids start here.
std::size_t ids_point_cells(const std::vector<std::uint8_t>& p) {
  // The first array of this payload begins at byte 19, behind the fixed fields. The three offsets
  // chain, each skipping one more array, so they stay right whatever the counts are.
  return array_after(p, 19, 4);
}
std::size_t ids_original(const std::vector<std::uint8_t>& p) {
  return array_after(p, ids_point_cells(p), 4);
}
std::size_t ids_rows(const std::vector<std::uint8_t>& p) {
  return array_after(p, ids_original(p), 4);
}

// Either function may be null. sections changes payloads or tags and has the digests renewed,
// which exposes the structural checks. bytes runs last on the raw body, so framing and digest
// faults stay in place.
struct BodyCase {
  const char* name;
  std::function<void(std::vector<Section>&)> sections;  // then re-sealed
  std::function<void(std::vector<std::uint8_t>&)> bytes;
  std::string error;
};

class SegmentBodyRefusalTest : public ::testing::TestWithParam<BodyCase> {};

// 12 L2 points of dimension 2 in two cells, row ids 1 to 12.
std::vector<std::uint8_t> small_body() {
  // Encoded once and returned by value, so each case damages its own copy.
  static const auto body =
      encode_segment_body(build(testing::random_rows(12, 2, {2}, 21), 1, 0, 2));
  return body;
}

TEST_P(SegmentBodyRefusalTest, NamesTheFirstFailure) {
  const auto& c = GetParam();
  auto body = small_body();
  if (c.sections) {
    // Split and re-sealed only when a case asks for it; the other cases act on the encoder's own
    // bytes.
    auto sections = testing::split_sections(body);
    c.sections(sections);
    body = testing::seal_sections(sections);
  }
  if (c.bytes) c.bytes(body);
  // A decode that only checks the vector section refuses the same bodies alike.
  for (SegmentVectors vectors : {SegmentVectors::Keep, SegmentVectors::CheckOnly}) {
    SCOPED_TRACE(vectors == SegmentVectors::Keep ? "kept vectors" : "checked vectors");
    auto parts = decode_segment_body(body, nullptr, vectors);
    ASSERT_FALSE(parts.has_value());
    ASSERT_EQ(parts.error().kind, SegmentReadError::Kind::Segment);
    EXPECT_EQ(parts.error().segment->display(), c.error);
  }
}

// Where a case shortens an array it also trims the payload by the same number of bytes; otherwise
// a truncation or trailing data message would come before the one being tested.
const BodyCase kBodyCases[] = {
    {"Empty", nullptr, [](auto& b) { b.clear(); }, "segment truncated in graph"},
    {"FirstTagTwo", nullptr, [](auto& b) { b[0] = 2; },
     "segment section tag mismatch: expected 1, got 2"},
    {"SecondTagTwo", [](auto& s) { s[kSq8].tag = 2; }, nullptr,
     "segment section tag mismatch: expected 3, got 2"},
    {"SectionsSwapped", [](auto& s) { std::swap(s[kGraph], s[kSq8]); }, nullptr,
     "segment section tag mismatch: expected 1, got 3"},
    {"LengthBeyondBody", nullptr, [](auto& b) { poke<std::uint64_t>(b, 1, 1ULL << 62); },
     "segment truncated in graph"},
    {"TreePayloadFlipped", nullptr,
     [](auto& b) {
       auto s = testing::split_sections(b);
       std::size_t at = 0;
       // Adds up the full size of each earlier section, 9 bytes of tag and length, the payload and
       // 32 bytes of digest, to reach the start of the tree section.
       for (std::size_t i = 0; i < kTree; ++i) at += 9 + s[i].payload.size() + 32;
       // Changes one payload bit and leaves the stored digest as it was, so the two no longer
       // agree.
       b[at + 9 + 3] ^= 1;
     },
     "segment section tree failed its BLAKE3 check (corrupt)"},
    {"TreeDigestFlipped", nullptr,
     [](auto& b) {
       auto s = testing::split_sections(b);
       std::size_t at = 0;
       for (std::size_t i = 0; i < kTree; ++i) at += 9 + s[i].payload.size() + 32;
       // The reverse of the case above: the payload is intact and the first digest byte is
       // changed. The message is the same, as the check cannot tell which side is wrong.
       b[at + 9 + s[kTree].payload.size()] ^= 0x80;
     },
     "segment section tree failed its BLAKE3 check (corrupt)"},
    {"ByteAfterVectors", nullptr, [](auto& b) { b.push_back(0); },
     "segment has trailing data in body"},
    {"ByteInsideGraph", [](auto& s) { s[kGraph].payload.push_back(0); }, nullptr,
     "segment has trailing data in graph"},
    {"GraphOffsetsCount", [](auto& s) { poke<std::uint64_t>(s[kGraph].payload, 0, 5); }, nullptr,
     "segment internal inconsistency: graph offsets length != n+1"},
    {"ArrayCountBeyondPayload",
     [](auto& s) { poke<std::uint64_t>(s[kGraph].payload, 8, 1ULL << 40); }, nullptr,
     "segment truncated in graph"},
    {"ShortBinary", [](auto& s) { s[kBinary].payload.resize(15); }, nullptr,
     "segment truncated in binary"},
    {"SplitOrderCount", [](auto& s) { poke<std::uint64_t>(s[kTree].payload, 8, 1ULL << 40); },
     nullptr, "segment count in tree split order exceeds the available payload"},
    {"CellCount",
     [](auto& s) {
       auto& p = s[kTree].payload;
       // The split order array starts at byte 8 with 8-byte entries, and the cell count sits
       // directly behind it.
       poke<std::uint64_t>(p, array_after(p, 8, 8), 1ULL << 40);
     },
     nullptr, "segment count in tree cells exceeds the available payload"},
    {"IdsOfEightBytes", [](auto& s) { s[kIds].payload.resize(8); }, nullptr,
     "segment truncated in ids"},
    {"IdsOfNineWithMetricThree",
     [](auto& s) {
       // Nine bytes end right after the metric tag. The unknown metric is named although the
       // remaining fields are missing too, so the tag is judged before the rest is read.
       s[kIds].payload.resize(9);
       s[kIds].payload[8] = 3;
     },
     nullptr, "segment metric tag 3 unknown"},
    {"MetricThree", [](auto& s) { s[kIds].payload[8] = 3; }, nullptr,
     "segment metric tag 3 unknown"},
    {"IdsOfEighteen", [](auto& s) { s[kIds].payload.resize(18); }, nullptr,
     "segment truncated in ids"},
    {"GlobalMedoidRange", [](auto& s) { poke<std::uint64_t>(s[kIds].payload, 11, 1ULL << 32); },
     nullptr, "segment value in global medoid exceeds its supported range"},
    {"AttributeColumnCount", [](auto& s) { poke<std::uint64_t>(s[kAttrs].payload, 0, 1ULL << 40); },
     nullptr, "segment count in attribute columns exceeds the available payload"},
    {"AttributeColumnShort",
     [](auto& s) {
       auto& p = s[kAttrs].payload;
       // The first column's count is at byte 16. It drops from 12 to 11 and one 4-byte code is
       // cut, leaving a column that reads cleanly but is too short for 12 points.
       poke<std::uint64_t>(p, 16, 11);
       p.resize(p.size() - 4);
     },
     nullptr, "segment internal inconsistency: attr column length != n"},
    {"VectorDimension", [](auto& s) { poke<std::uint64_t>(s[kVectors].payload, 0, 3); }, nullptr,
     "segment internal inconsistency: vector section dimension disagrees with ids dimension"},
    {"VectorCount",
     [](auto& s) {
       auto& p = s[kVectors].payload;
       // Twelve points of dimension 2 make 24 floats; the count becomes 23 and one float is
       // removed.
       poke<std::uint64_t>(p, 8, 23);
       p.resize(p.size() - 4);
     },
     nullptr, "rehydrated vectors length 23 != n*dim 24"},
    {"IdArrayLength",
     [](auto& s) {
       auto& p = s[kIds].payload;
       const std::size_t rows = ids_rows(p);
       // Row ids are the last array of the payload, so cutting 8 bytes from the end removes
       // exactly the twelfth id.
       poke<std::uint64_t>(p, rows, 11);
       p.resize(p.size() - 8);
     },
     nullptr, "segment internal inconsistency: id arrays disagree on n"},
    {"OriginalIdsNotAPermutation",
     [](auto& s) {
       auto& p = s[kIds].payload;
       // The 8 skips the count. The third id is then copied over the second, so one id appears
       // twice and another is missing while the length stays right.
       const std::size_t at = ids_original(p) + 8;
       std::uint32_t second = 0;
       std::memcpy(&second, p.data() + at + 8, 4);
       poke<std::uint32_t>(p, at + 4, second);
     },
     nullptr, "segment internal inconsistency: original ids are not a permutation of 0..n"},
    {"RowIdsOutOfOrder",
     [](auto& s) {
       auto& p = s[kIds].payload;
       const std::size_t at = ids_rows(p) + 8;
       std::uint64_t a = 0, b = 0;
       std::memcpy(&a, p.data() + at, 8);
       std::memcpy(&b, p.data() + at + 8, 8);
       // Exchanges the first two row ids. The set of ids and its maximum are unchanged, so only
       // their order can be at fault.
       poke(p, at, b);
       poke(p, at + 8, a);
     },
     nullptr, "segment internal inconsistency: external row ids do not follow original-id order"},
    {"DuplicateRowId",
     [](auto& s) {
       auto& p = s[kIds].payload;
       const std::size_t original = ids_original(p) + 8;
       const std::size_t rows = ids_rows(p) + 8;
       // Give the point with original id 1 the row id of the point with original id 0.
       std::uint64_t zero_row = 0;
       std::size_t one_at = 0;
       // Points are not stored by original id, so both places have to be searched for.
       for (std::size_t q = 0; q < 12; ++q) {
         std::uint32_t o = 0;
         std::memcpy(&o, p.data() + original + 4 * q, 4);
         if (o == 0) std::memcpy(&zero_row, p.data() + rows + 8 * q, 8);
         if (o == 1) one_at = rows + 8 * q;
       }
       // Original ids 0 and 1 hold row ids 1 and 2, so 2 becomes a second 1. The maximum stays 12,
       // which keeps the snapshot check from being the one that fails.
       poke(p, one_at, zero_row);
     },
     nullptr, "segment contains duplicate external row id 1"},
    {"SnapshotMax", [](auto& s) { poke<std::uint64_t>(s[kIds].payload, 0, 999); }, nullptr,
     "segment snapshot max 999 does not match maximum row id 12"},
    {"EmptyCell",
     [](auto& s) {
       // The first cell's points array loses its entries: the tree no longer covers n.
       auto& p = s[kTree].payload;
       // Past the split order and the 8-byte cell count lies the first cell. It opens with an
       // array of 4-byte entries, and its points array follows.
       const std::size_t cells = array_after(p, 8, 8) + 8;
       const std::size_t points = array_after(p, cells, 4);
       std::uint64_t count = 0;
       std::memcpy(&count, p.data() + points, 8);
       // The entries are removed and the count set to 0, so the payload still parses and the
       // refusal comes from lorix's own checks.
       p.erase(p.begin() + points + 8, p.begin() + points + 8 + count * 4);
       poke<std::uint64_t>(p, points, 0);
     },
     nullptr, "LORIX rejected the decoded segment: invalid format: partition cell 0 is empty"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SegmentBodyRefusalTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SegmentBodyTest, ZeroPointsPassTheDecoderAndFailAssembly) {
  auto sections = testing::split_sections(small_body());
  auto& graph = sections[kGraph].payload;  // N = 0, offsets {0}, no neighbours
  // The 28 bytes are N, the offsets count, one 4-byte offset and the neighbour count: 8 + 8 + 4 +
  // 8. The offsets count becomes 1 because n + 1 offsets are required even for n = 0.
  graph.assign(28, 0);
  poke<std::uint64_t>(graph, 8, 1);
  auto& tree = sections[kTree].payload;  // no cells
  const std::size_t cells = array_after(tree, 8, 8);
  tree.resize(cells + 8);
  poke<std::uint64_t>(tree, cells, 0);
  auto& ids = sections[kIds].payload;  // four empty arrays
  // Nineteen bytes of fixed fields and four 8-byte counts. The first 11 bytes are kept, including
  // the metric at byte 8; the global medoid at byte 11 and all the counts are cleared.
  ids.resize(19 + 32);
  std::fill(ids.begin() + 11, ids.end(), 0);
  auto& attrs = sections[kAttrs].payload;  // one empty column
  attrs.assign(24, 0);
  poke<std::uint64_t>(attrs, 0, 1);
  auto& vectors = sections[kVectors].payload;
  // Just the dimension and the count remain. The dimension is left alone because it has to agree
  // with the one in the ids section.
  vectors.resize(16);
  poke<std::uint64_t>(vectors, 8, 0);
  auto parts = decode_segment_body(testing::seal_sections(sections), nullptr);
  ASSERT_TRUE(parts.has_value()) << parts.error().segment->display();
  EXPECT_EQ(parts->point_count, 0u);
  // Being empty is no decoding error; it is the assembly that refuses an index without points.
  auto index = assemble_segment_index(std::move(*parts), {});
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().display(), "invalid format: a LORIX index cannot contain zero points");
}

TEST(SegmentBodyTest, CancellationIsSeenBeforeAnyByteAndWithin64KiB) {
  auto none = decode_segment_body(small_body(), CancelCheck([] { return true; }));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, SegmentReadError::Kind::Cancelled);

  // Sixteen full steps of 65536 bytes and one more step for the last byte, 17 in all. The flag
  // function never returns true, so it counts the polls without stopping the work.
  const std::vector<std::uint8_t> bytes(16 * 65536 + 1, 7);
  int polls = 0;
  auto hashed = hash_cancellable(bytes, CancelCheck([&] { return ++polls < 0; }));
  ASSERT_TRUE(hashed.has_value());
  EXPECT_EQ(polls, 18);  // before each of 17 steps and once after the last
  EXPECT_EQ(*hashed, crypto::blake3_hash(bytes));
  polls = 0;
  EXPECT_TRUE(hash_cancellable({}, CancelCheck([&] { return ++polls < 0; })).has_value());
  // Empty input is polled like a single step: once before it and once after.
  EXPECT_EQ(polls, 2);

  // 4096 points of dimension 64: a vectors array of 1 MiB, copied in 16 steps after
  // its section was hashed in 16.
  const auto big = encode_segment_body(build(testing::random_rows(4096, 64, {1}, 2), 1, 0, 64));
  polls = 0;
  ASSERT_TRUE(decode_segment_body(big, CancelCheck([&] { return ++polls < 0; })).has_value());
  const int total = polls;
  // The full run supplies the number of polls, so the stops need no fixed figures. Two are counted
  // back from the end because the vector section comes last in the body.
  for (int stop_at : {total / 2, total - 40, total - 20}) {
    polls = 0;
    auto stopped = decode_segment_body(big, CancelCheck([&] { return ++polls >= stop_at; }));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, SegmentReadError::Kind::Cancelled);
    // The flag is not polled again once it has been seen set, so the decoder returned at that very
    // poll.
    EXPECT_EQ(polls, stop_at);
  }
}

TEST(CheckAttributeCodesTest, BoundsAndThePlaceholderColumn) {
  using Columns = std::vector<lorix_ann::AttributeColumn>;
  const std::vector<std::uint64_t> none;
  // Runs without a cancellation flag and requires a verdict, so the lines below test just the
  // answer.
  auto check = [](const Columns& columns, std::vector<std::uint64_t> bounds, std::uint64_t c) {
    auto ok = check_attribute_codes(columns, bounds, c, nullptr);
    EXPECT_TRUE(ok.has_value());
    return *ok;
  };
  EXPECT_TRUE(check({{0, 0, 0}}, {}, 0));
  // With 0 expected there must be one column, not two, even if both hold zeros; in the next line
  // the single column fails for its code 1.
  EXPECT_FALSE(check({{0, 0}, {0, 0}}, {}, 0));
  EXPECT_FALSE(check({{0, 1}}, {}, 0));
  // Codes 2 and 4 are the largest allowed under bounds 3 and 5. Raising the 2 to 3 in the next
  // line reaches the bound, which is already too high.
  EXPECT_TRUE(check({{0, 2}, {4, 0}}, {3, 5}, 2));
  EXPECT_FALSE(check({{0, 3}, {4, 0}}, {3, 5}, 2));
  EXPECT_FALSE(check({{0, 2}}, {3, 5}, 2));
  // The column itself would pass, so this shows that a set flag ends the check with an error
  // instead of a verdict.
  auto cancelled = check_attribute_codes(Columns{{0}}, none, 0, CancelCheck([] { return true; }));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, SegmentReadError::Kind::Cancelled);
}

}  // namespace
}  // namespace keldorn::vector
