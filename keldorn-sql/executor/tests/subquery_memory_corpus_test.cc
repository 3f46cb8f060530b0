// The memory engine's statements that hold subqueries, on its own schema: the recall
// filter that leaves out superseded atoms (a NOT IN over a join of memory_edges with the
// atoms table twice), on a snapshot and inside BEGIN with rows written there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/memory_schema_statements.h"
#include "keldorn-sql/executor/tests/subquery_fixture.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace subquery_memory_corpus_test {

// A fixed clock bound as $2 of the recall, so expiry does not depend on when the test runs. The
// filter is strict: an atom expiring at kNow - 1 is out, and one expiring at exactly kNow would be
// too.
constexpr std::int64_t kNow = 1'700'000'000'000'000;

const char* kAtoms =
    "CREATE TABLE IF NOT EXISTS atoms_r (id INTEGER PRIMARY KEY,region_id INTEGER NOT NULL,kind "
    "TEXT NOT NULL,payload JSONB,text_content TEXT,score REAL DEFAULT 0,confidence REAL DEFAULT "
    "1,immutable INTEGER DEFAULT 0,created_at TIMESTAMP NOT NULL,expires_at TIMESTAMP)";

// An edge hides its target only if both ends are unexpired atoms of region $1, which is why
// atoms_r is joined once as src and once as dst. The join also keeps NULL out of the NOT IN list,
// since dst_id has to equal a primary key; a single NULL there would make the test unknown and
// drop rows that belong in the answer.
const char* kRecall =
    "SELECT id, kind FROM atoms_r WHERE region_id = $1 AND (expires_at IS NULL OR expires_at > "
    "$2) AND id NOT IN (SELECT e.dst_id FROM memory_edges e JOIN atoms_r src ON src.id = "
    "e.src_id JOIN atoms_r dst ON dst.id = e.dst_id WHERE e.kind = 'supersedes' AND "
    "src.region_id = $1 AND dst.region_id = $1 AND (src.expires_at IS NULL OR src.expires_at > "
    "$2) AND (dst.expires_at IS NULL OR dst.expires_at > $2)) ORDER BY id LIMIT 4096";

class MemorySubqueryCorpusTest : public SubqueryTest {
 protected:
  void SetUp() override {
    SubqueryTest::SetUp();
    for (const std::string& sql : kMemorySchemaTables) run(sql);
    run(kAtoms);
    // Atom 4 has expired; atom 7 lives in region 2.
    struct Atom {
      std::int64_t id, region;
      bool expired;
    };
    for (const Atom& a : {Atom{1, 1, false}, Atom{2, 1, false}, Atom{3, 1, false}, Atom{4, 1, true},
                          Atom{5, 1, false}, Atom{6, 1, false}, Atom{7, 2, false}}) {
      // A live atom gets a NULL expiry, so the rows cover both sides of the OR in the recall's
      // expiry test.
      run("INSERT INTO atoms_r (id, region_id, kind, created_at, expires_at) VALUES ($1, $2, "
          "'fact', $3, $4)",
          {Value::integer(a.id), Value::integer(a.region), Value::timestamp(kNow - 10),
           a.expired ? Value::timestamp(kNow - 1) : Value::null()});
    }
    // 2 supersedes 1; the expired 4 supersedes 3; 7 of the other region supersedes 5;
    // 6 is only related to 2.
    run("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES (2, 1, 'supersedes'), (4, 3, "
        "'supersedes'), (7, 5, 'supersedes'), (6, 2, 'related')");
  }

  TextRows recall() { return rows_of(kRecall, {Value::integer(1), Value::timestamp(kNow)}); }
};

TEST_F(MemorySubqueryCorpusTest, RecallLeavesOutAtomsSupersededByALiveAtomOfTheRegion) {
  // Only the edge from 2 to 1 counts. Atom 3 stays because its superseder 4 has expired, 5 because
  // 7 is in region 2, and 2 because its edge is of another kind. Atoms 4 and 7 are dropped by the
  // outer WHERE, not by the subquery.
  EXPECT_EQ(recall(), (TextRows{{"2", "fact"}, {"3", "fact"}, {"5", "fact"}, {"6", "fact"}}));
}

TEST_F(MemorySubqueryCorpusTest, RecallInsideBeginSeesTheTransactionsEdges) {
  run("BEGIN");
  // Both ends are live atoms of region 1, so atom 5 must vanish from the recall before any commit
  // and come back after the rollback.
  run("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES (6, 5, 'supersedes')");
  EXPECT_EQ(recall(), (TextRows{{"2", "fact"}, {"3", "fact"}, {"6", "fact"}}));
  run("ROLLBACK");
  EXPECT_EQ(recall(), (TextRows{{"2", "fact"}, {"3", "fact"}, {"5", "fact"}, {"6", "fact"}}));
}

// Forgetting atoms 1 and 2 of region 1: the five DELETEs inside one transaction, each
// IN subquery run once; the atoms of other regions and their edges stay.
TEST_F(MemorySubqueryCorpusTest, ForgetDeletesUnderInSubqueriesInsideBegin) {
  run("INSERT INTO memory_idempotency VALUES (1, 'put', 'k1', 'r1', 1), (1, 'put', 'k3', 'r3', 3)");
  run("INSERT INTO memory_similarity_policies VALUES (1, 1, 4, 0.5, CAST('[]' AS JSONB)), (1, 3, "
      "4, 0.5, CAST('[]' AS JSONB))");
  // One row for each outcome: (1, 3) goes by its source, (3, 2) by its target, and (3, 5) touches
  // neither forgotten atom and stays.
  run("INSERT INTO memory_similarity_edges VALUES (1, 3), (3, 2), (3, 5)");
  const Value region = Value::integer(1);
  run("BEGIN");
  // The order matters: the first four statements find their ids by reading atoms_r, so the atoms
  // themselves go last. Deleted first, they would leave those subqueries empty and the dependent
  // rows behind.
  const char* forget[] = {
      "DELETE FROM memory_idempotency WHERE atom_id IN (SELECT id FROM atoms_r WHERE region_id = "
      "$1 AND id IN (1, 2))",
      "DELETE FROM memory_similarity_policies WHERE src_id IN (SELECT id FROM atoms_r WHERE "
      "region_id = $1 AND id IN (1, 2))",
      "DELETE FROM memory_similarity_edges WHERE src_id IN (SELECT id FROM atoms_r WHERE "
      "region_id = $1 AND id IN (1, 2)) OR dst_id IN (SELECT id FROM atoms_r WHERE region_id = $1 "
      "AND id IN (1, 2))",
      "DELETE FROM memory_edges WHERE src_id IN (SELECT id FROM atoms_r WHERE region_id = $1 AND "
      "id IN (1, 2)) OR dst_id IN (SELECT id FROM atoms_r WHERE region_id = $1 AND id IN (1, 2))",
      "DELETE FROM atoms_r WHERE region_id = $1 AND id IN (1, 2)",
  };
  for (const char* sql : forget) run(sql, {region});
  EXPECT_EQ(rows_of("SELECT atom_id FROM memory_idempotency"), (TextRows{{"3"}}));
  EXPECT_EQ(rows_of("SELECT src_id FROM memory_similarity_policies"), (TextRows{{"3"}}));
  EXPECT_EQ(rows_of("SELECT src_id, dst_id FROM memory_similarity_edges"), (TextRows{{"3", "5"}}));
  // Of the four edges from SetUp, (2, 1) goes by its source and (6, 2) by its target.
  EXPECT_EQ(rows_of("SELECT src_id, dst_id FROM memory_edges ORDER BY src_id"),
            (TextRows{{"4", "3"}, {"7", "5"}}));
  run("COMMIT");
  EXPECT_EQ(rows_of("SELECT id FROM atoms_r ORDER BY id"),
            (TextRows{{"3"}, {"4"}, {"5"}, {"6"}, {"7"}}));
}

TEST_F(MemorySubqueryCorpusTest, PolicyAndEvolveDeletesAndIdAllocation) {
  run("INSERT INTO memory_similarity_policies VALUES (1, 3, 4, 0.5, CAST('[]' AS JSONB))");
  run("INSERT INTO memory_similarity_edges VALUES (1, 2), (3, 2), (3, 6)");
  run("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES (3, 2, 'similar_to'), (3, 1, "
      "'similar_to')");
  run("INSERT INTO memory_meta VALUES ('next_atom_id', 8)");
  run("BEGIN");
  // Only source 3 has a policy, so the edge (1, 2) goes and the two edges of 3 stay.
  run("DELETE FROM memory_similarity_edges WHERE src_id NOT IN (SELECT src_id FROM "
      "memory_similarity_policies)");
  EXPECT_EQ(rows_of("SELECT src_id, dst_id FROM memory_similarity_edges"),
            (TextRows{{"3", "2"}, {"3", "6"}}));
  // Relies on the edges left by the previous DELETE: the targets of 3 are now 2 and 6, so the
  // similar_to edge from 3 to 2 goes while the one from 3 to 1 stays.
  run("DELETE FROM memory_edges WHERE src_id = $1 AND kind = 'similar_to' AND dst_id IN (SELECT "
      "dst_id FROM memory_similarity_edges WHERE src_id = $1)",
      {Value::integer(3)});
  EXPECT_EQ(rows_of("SELECT src_id, dst_id FROM memory_edges WHERE kind = 'similar_to'"),
            (TextRows{{"3", "1"}}));
  EXPECT_EQ(rows_of("SELECT value FROM memory_meta WHERE key = 'next_atom_id'"), (TextRows{{"8"}}));
  // The right side reads the stored value, so 8 becomes 9, and the next SELECT must see it before
  // the commit.
  run("UPDATE memory_meta SET value = value + 1 WHERE key = 'next_atom_id'");
  EXPECT_EQ(rows_of("SELECT value FROM memory_meta WHERE key = 'next_atom_id'"), (TextRows{{"9"}}));
  run("COMMIT");
}

}  // namespace subquery_memory_corpus_test
}  // namespace
}  // namespace keldorn::sql::testing
