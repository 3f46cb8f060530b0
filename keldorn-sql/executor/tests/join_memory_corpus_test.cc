// The memory engine's grouped and joined reads, as it writes them, on its own schemas:
// the mutable-atom count, the highest id per region, the edge listings with their
// keyset pages, the region-bound edge walk and the supersede join; each on the snapshot
// and inside BEGIN, where a row written in the transaction is seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/select_fixture.h"

namespace keldorn::sql::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Timestamps are counts of microseconds. An atom that expires at kExpired has run out by kNow,
// 1000 microseconds later, so the test expires_at > $2 with kNow bound drops it, while a NULL
// expiry passes through the IS NULL branch.
constexpr std::int64_t kExpired = 1'700'000'000'000'000;
constexpr std::int64_t kNow = kExpired + 1000;

// The three-column primary key lets one pair of atoms hold several edges as long as their kinds
// differ, which the fixture uses for 1 to 5.
const std::vector<const char*> kSchema = {
    "CREATE TABLE IF NOT EXISTS memory_edges (src_id INTEGER NOT NULL,dst_id INTEGER NOT "
    "NULL,kind TEXT NOT NULL,weight REAL DEFAULT 1.0,evidence_ref JSONB,PRIMARY KEY (src_id, "
    "dst_id, kind));",
    "CREATE TABLE IF NOT EXISTS atoms_r (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
    "TEXT NOT NULL,sealed BLOB NOT NULL,key_slot INTEGER NOT NULL,key_gen INTEGER NOT NULL,score "
    "REAL DEFAULT 0,confidence REAL DEFAULT 1,access_count INTEGER DEFAULT 0,immutable INTEGER "
    "DEFAULT 0,created_at TIMESTAMP NOT NULL,accessed_at TIMESTAMP NOT NULL,expires_at "
    "TIMESTAMP)"};

// The params bind to $1, $2 and so on by position. The expected rows hold the rendered text of
// each value, so a REAL one is "1.0" and a missing value is "NULL".
struct CorpusCase {
  const char* name;
  const char* sql;
  std::vector<Value> params;
  Rows rows;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CorpusCase. A failing case then prints its SQL instead of the bytes of the struct.
void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.sql;
}

// SetUp must not call GetParam, because the TEST_F at the end runs on this same fixture without a
// parameter.
class MemoryCorpusTest : public SelectTest, public ::testing::WithParamInterface<CorpusCase> {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    run_all(kSchema);
    // The column is NOT NULL and needs some bytes, but none of the queries reads them back.
    const std::uint8_t sealed[] = {1, 2, 3};
    // id, region, immutable, key slot, expiry: atom 2 is immutable, 3 of another region,
    // 4 expired.
    struct Atom {
      std::int64_t id, region, immutable, slot;
      bool expired;
    };
    // Each slot is the id plus 10, so a joined row shows which atom each side came from: slot 12
    // beside slot 11 means atom 2 joined to atom 1.
    for (const Atom& a :
         {Atom{1, 1, 0, 11, false}, Atom{2, 1, 1, 12, false}, Atom{3, 2, 0, 13, false},
          Atom{4, 1, 0, 14, true}, Atom{5, 1, 0, 15, false}}) {
      // $6 is bound once and fills both created_at and accessed_at. The columns left out, such as
      // score and access_count, take their defaults.
      run("INSERT INTO atoms_r (id, region_id, kind, sealed, key_slot, key_gen, immutable, "
          "created_at, accessed_at, expires_at) VALUES ($1, $2, 'fact', $3, $4, 1, $5, $6, $6, $7)",
          {Value::integer(a.id), Value::integer(a.region), Value::blob(sealed),
           Value::integer(a.slot), Value::integer(a.immutable), Value::timestamp(kExpired - 10),
           a.expired ? Value::timestamp(kExpired) : Value::null()});
    }
    // Two edges are there to be filtered out: 3 to 1 starts in region 2, and 4 to 5 starts at the
    // expired atom. No edge sets evidence_ref, hence the "NULL" in the listings.
    run("INSERT INTO memory_edges (src_id, dst_id, kind, weight) VALUES "
        "(1, 2, 'supports', 1.0), (1, 5, 'derived_from', 0.5), (1, 5, 'supports', 0.25), "
        "(2, 1, 'supersedes', 1.0), (3, 1, 'supports', 1.0), (4, 5, 'supersedes', 1.0), "
        "(5, 1, 'supersedes', 1.0), (5, 2, 'derived_from', 1.0)");
  }
};

// The second read runs inside a transaction that has written nothing, so it must give the same
// rows as the first, in the same order.
TEST_P(MemoryCorpusTest, OnTheSnapshotAndInsideBegin) {
  const CorpusCase& c = GetParam();
  EXPECT_EQ(rows_of(c.sql, c.params), c.rows);
  run("BEGIN");
  EXPECT_EQ(rows_of(c.sql, c.params), c.rows);
  run("ROLLBACK");
}

// The last condition spells out (src_id, dst_id, kind) > ($5, $6, $7) column by column. It must
// name the same columns in the same order as ORDER BY, or a following page would skip or repeat
// edges.
const char* kEdgeListing =
    "SELECT e.src_id, e.dst_id, e.kind, e.weight, CAST(e.evidence_ref AS TEXT), s.id, "
    "s.key_slot, s.key_gen, d.id, d.key_slot, d.key_gen FROM memory_edges e JOIN atoms_r s ON "
    "s.id = e.src_id JOIN atoms_r d ON d.id = e.dst_id WHERE s.region_id = $1 AND d.region_id = "
    "$1 AND (s.expires_at IS NULL OR s.expires_at > $2) AND (d.expires_at IS NULL OR "
    "d.expires_at > $2) AND e.src_id = $3 AND e.kind = $4 AND (e.src_id > $5 OR (e.src_id = $5 "
    "AND e.dst_id > $6) OR (e.src_id = $5 AND e.dst_id = $6 AND e.kind > $7)) ORDER BY "
    "e.src_id, e.dst_id, e.kind LIMIT $8";

// The values must stay in the order of $1 to $8. A start of (0, 0) admits every edge of source 1
// through e.src_id > $5 alone. After (1, 2, 'supports') the edge 1 to 2 fails all three branches,
// and 1 to 5 passes because 5 > 2.
std::vector<Value> listing(std::int64_t after_src, std::int64_t after_dst, const char* after_kind,
                           std::int64_t limit) {
  return {Value::integer(1),       Value::timestamp(kNow),    Value::integer(1),
          Value::text("supports"), Value::integer(after_src), Value::integer(after_dst),
          Value::text(after_kind), Value::integer(limit)};
}

// MutableAtomCount has no expiry test, so expired atom 4 counts beside 1 and 5 and gives 3.
// EdgeListingOfTwoSources binds source 5 before source 1, yet ORDER BY puts 1 first. In
// SupersedeJoin three edges point at atom 1 or 5, and 4 to 5 drops out because its source has
// expired. Queries without ORDER BY still compare as ordered lists, so a change of grouping or
// join order shows up here as a failure.
INSTANTIATE_TEST_SUITE_P(
    Corpus, MemoryCorpusTest,
    ::testing::Values(
        CorpusCase{"MutableAtomCount",
                   "SELECT COUNT(*) FROM atoms_r WHERE region_id = $1 AND immutable = 0",
                   {Value::integer(1)},
                   {{"3"}}},
        CorpusCase{"HighestIdPerRegion",
                   "SELECT region_id, MAX(id) FROM atoms_r GROUP BY region_id",
                   {},
                   {{"1", "5"}, {"2", "3"}}},
        CorpusCase{"EdgeListingFirstPage",
                   kEdgeListing,
                   listing(0, 0, "", 10),
                   {{"1", "2", "supports", "1.0", "NULL", "1", "11", "1", "2", "12", "1"},
                    {"1", "5", "supports", "0.25", "NULL", "1", "11", "1", "5", "15", "1"}}},
        CorpusCase{"EdgeListingCutByLimit",
                   kEdgeListing,
                   listing(0, 0, "", 1),
                   {{"1", "2", "supports", "1.0", "NULL", "1", "11", "1", "2", "12", "1"}}},
        CorpusCase{"EdgeListingAfterKeyset",
                   kEdgeListing,
                   listing(1, 2, "supports", 10),
                   {{"1", "5", "supports", "0.25", "NULL", "1", "11", "1", "5", "15", "1"}}},
        CorpusCase{"EdgeListingOfTwoSources",
                   "SELECT e.src_id, e.dst_id, e.kind FROM memory_edges e JOIN atoms_r s ON s.id = "
                   "e.src_id JOIN atoms_r d ON d.id = e.dst_id WHERE s.region_id = $1 AND "
                   "d.region_id = $1 AND (s.expires_at IS NULL OR s.expires_at > $2) AND "
                   "(d.expires_at IS NULL OR d.expires_at > $2) AND e.src_id IN ($3, $4) AND "
                   "e.kind = $5 ORDER BY e.src_id, e.dst_id, e.kind LIMIT $6",
                   {Value::integer(1), Value::timestamp(kNow), Value::integer(5), Value::integer(1),
                    Value::text("derived_from"), Value::integer(10)},
                   {{"1", "5", "derived_from"}, {"5", "2", "derived_from"}}},
        CorpusCase{"DerivedFromWithinRegion",
                   "SELECT e.src_id FROM memory_edges e JOIN atoms_r a ON a.id = e.src_id AND "
                   "a.region_id = $1 WHERE e.kind = $2 AND e.dst_id IN (5, 2)",
                   {Value::integer(1), Value::text("derived_from")},
                   {{"1"}, {"5"}}},
        CorpusCase{
            "SupersedeJoin",
            "SELECT e.src_id, e.dst_id, src.key_slot, src.key_gen, dst.key_slot, "
            "dst.key_gen FROM memory_edges e JOIN atoms_r src ON src.id = e.src_id JOIN "
            "atoms_r dst ON dst.id = e.dst_id WHERE e.kind = 'supersedes' AND e.dst_id IN "
            "($1, $2) AND src.region_id = $3 AND dst.region_id = $3 AND (src.expires_at IS "
            "NULL OR src.expires_at > $4) AND (dst.expires_at IS NULL OR dst.expires_at > "
            "$4)",
            {Value::integer(1), Value::integer(5), Value::integer(1), Value::timestamp(kNow)},
            {{"2", "1", "12", "1", "11", "1"}, {"5", "1", "15", "1", "11", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads inside the transaction must combine its own new rows with the stored ones, first through a
// join and then through a grouped MAX.
TEST_F(MemoryCorpusTest, RowsWrittenInsideBeginAreJoined) {
  run("BEGIN");
  run("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES (2, 5, 'supersedes')");
  // This query has no expiry test, so the edge from expired atom 4 is expected here although
  // SupersedeJoin leaves it out. The new edge 2 to 5 comes right after the stored 2 to 1.
  EXPECT_EQ(rows_of("SELECT e.src_id, e.dst_id FROM memory_edges e JOIN atoms_r src ON src.id = "
                    "e.src_id WHERE e.kind = 'supersedes' AND e.dst_id IN ($1, $2) AND "
                    "src.region_id = $3",
                    {Value::integer(1), Value::integer(5), Value::integer(1)}),
            (Rows{{"2", "1"}, {"2", "5"}, {"4", "5"}, {"5", "1"}}));
  const std::uint8_t sealed[] = {9};
  run("INSERT INTO atoms_r (id, region_id, kind, sealed, key_slot, key_gen, created_at, "
      "accessed_at) VALUES (6, 2, 'fact', $1, 16, 1, $2, $2)",
      {Value::blob(sealed), Value::timestamp(kNow)});
  // Atom 6 lifts the maximum of region 2 from 3 to 6, and region 1 keeps 5.
  EXPECT_EQ(rows_of("SELECT region_id, MAX(id) FROM atoms_r GROUP BY region_id"),
            (Rows{{"1", "5"}, {"2", "6"}}));
  run("ROLLBACK");
}

}  // namespace
}  // namespace keldorn::sql::testing
