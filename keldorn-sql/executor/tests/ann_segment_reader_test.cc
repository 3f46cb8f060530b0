// Reading a table's persisted ANN container: every outcome class (absent, loaded,
// refused quietly, refused with a report) from a table of written and damaged
// containers, and the rebuild that a refusal leads to.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "keldorn-crypto/blake3.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/ann_topk/ann_index_cache.h"
#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"
#include "keldorn-sql/executor/ann_topk/read_persisted_segment.h"
#include "keldorn-sql/executor/ann_topk/store_segment_container.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn-vector/segment_writer.h"

namespace keldorn::sql::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the outcome table. Edits made by change go in before encoding, so the header's
// self-hash covers them and the later checks are reached; header_bytes damages the encoded form
// itself. The cases are initialized by position, so the field order matters.
struct ContainerCase {
  const char* name;
  std::function<void(vector::SegmentContainer&)> change;  // before the header is encoded
  std::function<void(Bytes&)> header_bytes;               // after
  // The defaults describe a stored container that gives neither a load nor a refusal, so each case
  // states its expected outcome; only NoContainer turns store off.
  bool store = true;
  bool loaded = false;
  bool refused = false;
  // Set only together with refused. Another format, geometry, index identity or root stamp is
  // refused quietly, while damage to the header or body is reported.
  bool report = false;
  std::string reason = {};
};

// Tests chain written(), store() and read(), with any damage applied in between. The TEST_F cases
// share this fixture but must not call GetParam(), which has no value outside TEST_P.
class AnnSegmentReaderTest : public SelectTest,
                             public ::testing::WithParamInterface<ContainerCase> {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    run_all({"CREATE TABLE docs (id INTEGER PRIMARY KEY, cat TEXT, n INTEGER, e VECTOR(4))",
             "CREATE INDEX docs_e ON docs USING ann (e) WITH (filters = 'cat')"});
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    for (std::int64_t id = 1; id <= 40; ++id) {
      std::vector<float> v(4);
      for (float& x : v) x = value(gen);
      const auto row = scan_testing::row_of(
          {Value::text(id % 3 ? "a" : "b"), Value::integer(id), Value::vector(v)});
      ASSERT_TRUE(
          txn::table_insert(*txn, "docs", scan_testing::key_of({Value::integer(id)}), row, true)
              .has_value());
    }
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  const TableSchema& docs() { return *get_table_ci(conn->catalog(), "docs"); }
  // 3 and 1 are the zero-based positions of e and cat in docs; the identity cases below swap in 2,
  // the position of n.
  const vector::AnnIndexDescriptor descriptor{3, {1}, 4, 0};

  // The container of a fresh build, stamped with the table's current root.
  vector::SegmentContainer written() {
    // The build and the stamp read share one snapshot, so the stamp belongs to exactly the rows
    // that were indexed.
    txn::ReadTxn snapshot = db->begin_read();
    auto entry = build_ann_from_table(snapshot, docs(), descriptor, 1);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(entry.has_value() && entry->has_value());
    auto stamp = read_table_root_stamp(snapshot, "docs");
    EXPECT_TRUE(stamp.has_value() && stamp->has_value());
    return vector::write_segment_container(***entry, descriptor, (*stamp)->first, (*stamp)->second);
  }

  // Commits in a transaction of its own, so a later read() snapshot sees the container. This
  // leaves the root stamp of docs unchanged, or the Valid case would come back stale.
  void store(const Bytes& header, const std::vector<Bytes>& chunks) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(store_segment_container(*txn, "docs", header, chunks).has_value());
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  PersistedSegment read() {
    txn::ReadTxn snapshot = db->begin_read();
    auto out = read_persisted_segment(snapshot, docs(), descriptor, 77);
    // A refusal is an ordinary result, not an error, so even damaged containers must pass here.
    // The message is evaluated only on failure, when error() exists.
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return out ? std::move(*out) : PersistedSegment{};
  }
};

TEST_P(AnnSegmentReaderTest, GivesTheOutcome) {
  const auto& c = GetParam();
  auto container = written();
  // A nullptr in the table becomes an empty std::function, and calling that would throw, hence the
  // tests before both calls.
  if (c.change) c.change(container);
  Bytes header = vector::encode_segment_header(container.header);
  if (c.header_bytes) c.header_bytes(header);
  if (c.store) store(header, container.chunks);
  const PersistedSegment out = read();
  EXPECT_EQ(out.loaded != nullptr, c.loaded);
  EXPECT_EQ(out.refused, c.refused);
  EXPECT_EQ(out.report, c.report);
  EXPECT_EQ(out.reason, c.reason);
  if (out.loaded) {
    // 77 is the value read() passes in, which shows that built_at comes from the caller and not
    // from the container.
    EXPECT_EQ(out.loaded->built_at, 77u);
    EXPECT_EQ(out.loaded->index->point_count(), 40u);
    EXPECT_EQ(out.loaded->dictionaries.size(), 1u);
    EXPECT_TRUE(out.loaded->null_rows.empty());
  }
}

using Container = vector::SegmentContainer;

// The exact reason shows which check answered, so each edit must get past the checks before it.
// HeaderDisagreesWithBody claims 41 points against 40 in the body, and CodesOutsideDictionaries
// drops one of the two cat values while the body still uses both.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnSegmentReaderTest,
    ::testing::Values(
        ContainerCase{"NoContainer", nullptr, nullptr, false},
        ContainerCase{"Valid", nullptr, nullptr, true, true},
        ContainerCase{"HeaderOf31Bytes", nullptr, [](Bytes& b) { b.resize(31); }, true, false, true,
                      true, "header: invalid value: ANN segment header: truncated"},
        ContainerCase{"HeaderSelfHash", nullptr, [](Bytes& b) { b[10] ^= 1; }, true, false, true,
                      true,
                      "header: invalid value: ANN segment header: self-hash mismatch (corrupt)"},
        ContainerCase{"FormatThree", [](Container& c) { c.header.format_version = 3; }, nullptr,
                      true, false, true, false, "format v3 (this binary reads v4)"},
        ContainerCase{"ConfigDrift", [](Container& c) { c.header.config_digest[0] ^= 1; }, nullptr,
                      true, false, true, false,
                      "LORIX config drift (segment built by another geometry)"},
        ContainerCase{"OtherVectorColumn", [](Container& c) { c.header.vector_column = 2; },
                      nullptr, true, false, true, false,
                      "index identity mismatch (column/metric/filter set)"},
        ContainerCase{"OtherFilterColumns", [](Container& c) { c.header.filter_columns = {2}; },
                      nullptr, true, false, true, false,
                      "index identity mismatch (column/metric/filter set)"},
        ContainerCase{"StaleRootStamp", [](Container& c) { c.header.root_txn_id += 1; }, nullptr,
                      true, false, true, false,
                      "stale: table root stamp changed since the segment was persisted"},
        ContainerCase{"NoChunks", [](Container& c) { c.header.chunk_count = 0; }, nullptr, true,
                      false, true, true, "segment has no body chunks"},
        ContainerCase{"MissingChunk",
                      [](Container& c) {
                        // The header promises two chunks but one is stored. That one has the full
                        // 1048576 bytes, so its length is accepted and the reader goes on to miss
                        // chunk 2; chunks are counted from 1.
                        c.header.chunk_count = 2;
                        c.chunks = {Bytes(1048576, 1)};
                      },
                      nullptr, true, false, true, true, "missing chunk 2"},
        ContainerCase{"ShortFirstOfTwoChunks",
                      [](Container& c) {
                        // One byte short of a full chunk. Only the last chunk may be shorter, so
                        // the 5 bytes of the second are not the complaint, and the length is
                        // refused before the digest, which no longer matches either.
                        c.header.chunk_count = 2;
                        c.chunks = {Bytes(1048575, 1), Bytes(5, 2)};
                      },
                      nullptr, true, false, true, true, "invalid chunk 1 length"},
        ContainerCase{"BodyDigest", [](Container& c) { c.header.body_digest[3] ^= 1; }, nullptr,
                      true, false, true, true, "segment body BLAKE3 mismatch (corrupt)"},
        ContainerCase{"BodyDecode",
                      [](Container& c) {
                        c.chunks[0].push_back(0);
                        // Without a new digest the extra byte would be refused as a BLAKE3
                        // mismatch and the decoder would never see it. Hashing the first chunk is
                        // enough because this small body fits in one.
                        c.header.body_digest = crypto::blake3_hash(c.chunks[0]);
                      },
                      nullptr, true, false, true, true,
                      "segment decode: segment has trailing data in body"},
        ContainerCase{"HeaderDisagreesWithBody", [](Container& c) { c.header.point_count = 41; },
                      nullptr, true, false, true, true,
                      "segment body disagrees with header identity"},
        ContainerCase{"CodesOutsideDictionaries",
                      [](Container& c) { c.header.dictionaries[0].pop_back(); }, nullptr, true,
                      false, true, true,
                      "segment attribute codes disagree with header dictionaries"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnnSegmentReaderTest, ARowWrittenAfterThePersistMakesTheStampStale) {
  auto container = written();
  store(vector::encode_segment_header(container.header), container.chunks);
  EXPECT_TRUE(read().loaded != nullptr);
  // The container itself is untouched and loaded a moment ago; only the table's root moves, which
  // makes this a quiet refusal.
  run("INSERT INTO docs VALUES (41, 'a', 1, CAST('[1,0,0,0]' AS VECTOR(4)))");
  const PersistedSegment out = read();
  EXPECT_EQ(out.reason, "stale: table root stamp changed since the segment was persisted");
  EXPECT_FALSE(out.report);
}

TEST_F(AnnSegmentReaderTest, NullRowsOnBothSidesOfANegativeBoundAreAllFound) {
  // Key -2 has the largest bit pattern of the indexed rows, so the covered bound read as
  // a key is -2 and no tail scan follows: NULL rows above it belong to the entry too.
  run("INSERT INTO docs VALUES (-2, 'a', 1, CAST('[1,0,0,0]' AS VECTOR(4))), (-6, 'a', 1, NULL), "
      "(50, 'b', 1, NULL)");
  // Built after the insert, so the stamp already covers the three new rows and the container is
  // not stale.
  auto container = written();
  store(vector::encode_segment_header(container.header), container.chunks);
  const PersistedSegment out = read();
  ASSERT_TRUE(out.loaded != nullptr) << out.reason;
  // Row ids are held unsigned, where -2 is 2^64 - 2 and exceeds every positive key; the cast turns
  // it back into the signed key.
  EXPECT_EQ(static_cast<std::int64_t>(out.loaded->index->max_row_id), -2);
  // The list is in signed key order, -6 before 50, although -6 is the larger number once unsigned.
  EXPECT_EQ(out.loaded->null_rows,
            (std::vector<std::uint64_t>{static_cast<std::uint64_t>(std::int64_t{-6}), 50}));
  txn::ReadTxn snapshot = db->begin_read();
  auto built = build_ann_from_table(snapshot, docs(), descriptor, 1);
  ASSERT_TRUE(built.has_value() && built->has_value());
  // A loaded entry must list the same NULL rows in the same order as one built by scanning.
  EXPECT_EQ((**built)->null_rows, out.loaded->null_rows);
}

TEST_F(AnnSegmentReaderTest, AReportedRefusalIsPrintedAndTheQueryRebuilds) {
  auto container = written();
  // Changed before encoding, so the header stays valid and only the body check fails.
  container.header.body_digest[0] ^= 1;
  store(vector::encode_segment_header(container.header), container.chunks);
  const std::string sql =
      "SELECT id FROM docs WHERE cat = 'b' ORDER BY e <-> CAST('[0,0,0,0]' AS VECTOR(4)) LIMIT 3";
  ::testing::internal::CaptureStderr();
  const auto rows = rows_of(sql);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The whole captured text is compared, so the refusal must be printed once and nothing else may
  // reach stderr during the query.
  EXPECT_EQ(
      printed,
      "vizidozir-ive: keldorn-sql: ANN segment for `docs` REFUSED as corrupt (segment body "
      "BLAKE3 mismatch (corrupt)); rebuilding from scan - investigate before re-persisting\n");
  EXPECT_EQ(rows.size(), 3u);
  // The same query under the GeneralOnly strategy is the reference; ids are compared position by
  // position, so the order must agree too.
  QueryResult exact = select_with(sql, StrategyChoice::GeneralOnly);
  ASSERT_EQ(exact.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i][0], display_value(exact.rows[i][0]));
}

}  // namespace
}  // namespace keldorn::sql::testing
