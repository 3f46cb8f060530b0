// INSERT ... ON CONFLICT through SQL: target resolution and its refusals, DO NOTHING,
// the counter upsert patched in place, the general DO UPDATE with `excluded` and
// WHERE, collisions on other constraints; after every statement each index equals the
// entries recomputed from its table.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <string>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

// One scenario: setup statements, a single statement under test, and the outcome expected from it.
// The expected rows are compared whether the statement succeeds or fails, so a refused statement
// also states what must remain in the table.
struct ConflictCase {
  std::string name;
  // Run in order, so the table comes first. Where a case adds an index, it precedes the seed rows,
  // which means the inserts themselves have to fill that index.
  std::vector<std::string> setup;
  std::string sql;
  // Bound to $1 and $2 of the counter upsert; cases written with literals leave this empty.
  std::vector<Value> params;
  // Compared as the whole message, including any "plan error: " prefix.
  std::string error;              // "" when the statement succeeds
  // Counts inserted and updated rows but not skipped ones. DoNothingSkipsPresentKey offers keys 1
  // and 3 while 1 is taken, so it expects 1; an update rejected by its WHERE expects 0.
  std::uint64_t affected = 0;     // when it succeeds
  // One text per row, columns joined by '|', in ascending key order: UpdateChangesKey turns id 1
  // into 5 and therefore lists row 2 first.
  std::vector<std::string> rows;  // table "t" afterwards
};

class InsertConflictTest : public InsertTest, public ::testing::WithParamInterface<ConflictCase> {};

// Column a, and the pair (a, b), carry no constraint here, so each case chooses what can collide
// by adding unique index u or plain index ab. Assignments read the stored row, not each other's
// results: from a = 10, b = 20, "a = b, b = a" gives 20 and 10, and "a = a + 1, a = a + 2" gives
// 12, not 13.
const char* kTable = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT)";
// The a values differ, so a unique index on a accepts both rows. A collision through a updates the
// row that owns the value: inserting (9, 30, 0, 'z') with target (a) changes id 2 to 2|31|40|z,
// and no row 9 appears.
const char* kSeed = "INSERT INTO t VALUES (1, 10, 20, 'x'), (2, 30, 40, 'y')";
const char* kCounter = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)";
// The n on the right is the stored value, so $2 matters only when the key is new. Parameters (1,
// 5) on an empty table store 5; parameters (1, 0) over a stored 5 give 6, and over a stored NULL
// leave NULL while still counting one affected row.
const char* kUpsert =
    "INSERT INTO t (id, n) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET n = n + 1";
// Adding 1 to this value cannot be represented, so the counter case seeded with it expects
// "integer overflow" and the stored value unchanged.
const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The first cases cover resolving the target. Target (a, a) against unique index (a, b) has the
// right number of columns, and each one belongs to the index, yet it must be refused, so comparing
// count and membership is not enough. Constraint and column names fold to lower case: U finds u,
// and Zz is reported as 'zz'. SetOnGeneratedColumn runs on an empty table, which shows that the
// SET list is checked even when no row collides.
std::vector<ConflictCase> conflict_cases() {
  // A target covers only its own constraint. With target (a), a row reusing id 1 still fails as a
  // duplicate primary key; with target (id), a row reusing a = 10 still fails on index u. DO
  // NOTHING without a target skips both kinds. Rows of one statement see earlier ones: (1, 5) then
  // (1, 7) with "excluded.n + n" stores 7 + 5 = 12 and counts 2. A partial unique index ignores
  // rows outside its predicate, so a = 7 may repeat where live is FALSE.
  return {
      {"DoUpdateWithoutTarget",
       {kTable, kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT DO UPDATE SET a = 1",
       {},
       "plan error: ON CONFLICT without target requires DO NOTHING",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"TargetNamingOneColumnTwice",
       {kTable, "CREATE UNIQUE INDEX u ON t (a, b)", kSeed},
       "INSERT INTO t VALUES (3, 0, 0, 'z') ON CONFLICT (a, a) DO NOTHING",
       {},
       "plan error: ON CONFLICT target does not match any unique constraint",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"TargetOfNoUniqueConstraint",
       {kTable, "CREATE INDEX ab ON t (a, b)", kSeed},
       "INSERT INTO t VALUES (3, 0, 0, 'z') ON CONFLICT (a, b) DO NOTHING",
       {},
       "plan error: ON CONFLICT target does not match any unique constraint",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"OnConstraintUnknown",
       {kTable, kSeed},
       "INSERT INTO t VALUES (3, 0, 0, 'z') ON CONFLICT ON CONSTRAINT Zz DO NOTHING",
       {},
       "plan error: unknown constraint 'zz'; primary keys cannot be referenced by name, use ON "
       "CONFLICT (col_list)",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"OnConstraintNotUnique",
       {kTable, "CREATE INDEX ab ON t (a, b)", kSeed},
       "INSERT INTO t VALUES (3, 0, 0, 'z') ON CONFLICT ON CONSTRAINT ab DO NOTHING",
       {},
       "plan error: ON CONFLICT ON CONSTRAINT 'ab' requires a unique index",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"OnConstraintUnique",
       {kTable, "CREATE UNIQUE INDEX u ON t (a)", kSeed},
       "INSERT INTO t VALUES (3, 10, 0, 'z') ON CONFLICT ON CONSTRAINT U DO UPDATE SET c = 'hit'",
       {},
       "",
       1,
       {"1|10|20|hit", "2|30|40|y"}},
      {"SetOnUnknownColumn",
       {kTable, kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT (id) DO UPDATE SET zz = 1",
       {},
       "column 'zz' not found",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"SetOnGeneratedColumn",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, "
        "d INTEGER GENERATED ALWAYS AS (n * 2) STORED)"},
       "INSERT INTO t (id, n) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET D = 1",
       {},
       "cannot update generated column 'd'",
       0,
       {}},
      {"DoNothingSkipsPresentKey",
       {kTable, kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z'), (3, 0, 0, 'w') ON CONFLICT DO NOTHING",
       {},
       "",
       1,
       {"1|10|20|x", "2|30|40|y", "3|0|0|w"}},
      {"DoNothingSkipsUniqueCollision",
       {kTable, "CREATE UNIQUE INDEX u ON t (a)", kSeed},
       "INSERT INTO t VALUES (5, 10, 0, 'z') ON CONFLICT DO NOTHING",
       {},
       "",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"TargetedDoNothingMeetsPrimaryKey",
       {kTable, "CREATE UNIQUE INDEX u ON t (a)", kSeed},
       "INSERT INTO t VALUES (1, 99, 0, 'z') ON CONFLICT (a) DO NOTHING",
       {},
       "duplicate primary key",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"PrimaryKeyTargetMeetsUnique",
       {kTable, "CREATE UNIQUE INDEX u ON t (a)", kSeed},
       "INSERT INTO t VALUES (7, 10, 0, 'z') ON CONFLICT (id) DO UPDATE SET c = 'no'",
       {},
       "unique constraint violated on index 'u'",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"CounterNewKey",
       {kCounter},
       kUpsert,
       {Value::integer(1), Value::integer(5)},
       "",
       1,
       {"1|5"}},
      {"CounterPresentKey",
       {kCounter, "INSERT INTO t VALUES (1, 5)"},
       kUpsert,
       {Value::integer(1), Value::integer(0)},
       "",
       1,
       {"1|6"}},
      {"CounterStoredNull",
       {kCounter, "INSERT INTO t VALUES (1, NULL)"},
       kUpsert,
       {Value::integer(1), Value::integer(0)},
       "",
       1,
       {"1|NULL"}},
      {"CounterOverflowKeepsRow",
       {kCounter, fmt::format("INSERT INTO t VALUES (1, {})", kMax)},
       kUpsert,
       {Value::integer(1), Value::integer(0)},
       "integer overflow",
       0,
       {fmt::format("1|{}", kMax)}},
      {"CounterOnNotNullColumnHoldingNull",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, m INTEGER NOT NULL DEFAULT 0)",
        "INSERT INTO t (id, n) VALUES (1, NULL)"},
       "INSERT INTO t (id, n) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET n = n - 1",
       {},
       "",
       1,
       {"1|NULL|0"}},
      {"CounterPairMovesBoth",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, m INTEGER)",
        "INSERT INTO t VALUES (1, 10, 10)"},
       "INSERT INTO t VALUES (1, 0, 0) ON CONFLICT (id) DO UPDATE SET n = n + 1, m = m - 5",
       {},
       "",
       1,
       {"1|11|5"}},
      {"ExcludedWithWhereRejecting",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)", "INSERT INTO t VALUES (1, 9)"},
       "INSERT INTO t VALUES (1, 3) ON CONFLICT (id) DO UPDATE SET v = excluded.v WHERE t.v < "
       "excluded.v",
       {},
       "",
       0,
       {"1|9"}},
      {"ExcludedWithWhereAccepting",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)", "INSERT INTO t VALUES (1, 2)"},
       "INSERT INTO t VALUES (1, 3) ON CONFLICT (id) DO UPDATE SET v = excluded.v WHERE t.v < "
       "excluded.v",
       {},
       "",
       1,
       {"1|3"}},
      {"WhereNullSkips",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)", "INSERT INTO t VALUES (1, 2)"},
       "INSERT INTO t VALUES (1, 3) ON CONFLICT (id) DO UPDATE SET v = 0 WHERE NULL",
       {},
       "",
       0,
       {"1|2"}},
      {"OneKeyTwiceInOneStatement",
       {kCounter},
       "INSERT INTO t VALUES (1, 5), (1, 7) ON CONFLICT (id) DO UPDATE SET n = excluded.n + n",
       {},
       "",
       2,
       {"1|12"}},
      {"SwapReadsStoredRow",
       {kTable, "CREATE INDEX ab ON t (a, b)", kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT (id) DO UPDATE SET a = b, b = a",
       {},
       "",
       1,
       {"1|20|10|x", "2|30|40|y"}},
      {"LaterAssignmentWins",
       {kTable, "CREATE INDEX ab ON t (a, b)", kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT (id) DO UPDATE SET a = a + 1, a = a + 2",
       {},
       "",
       1,
       {"1|12|20|x", "2|30|40|y"}},
      {"UniqueTargetUpdatesOwner",
       {kTable, "CREATE UNIQUE INDEX u ON t (a)", kSeed},
       "INSERT INTO t VALUES (9, 30, 0, 'z') ON CONFLICT (a) DO UPDATE SET c = excluded.c, a = 31",
       {},
       "",
       1,
       {"1|10|20|x", "2|31|40|z"}},
      {"UpdateIntoTakenUniqueKey",
       {kTable, "CREATE UNIQUE INDEX u ON t (a)", kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT (id) DO UPDATE SET a = 30",
       {},
       "unique constraint violated on index 'u'",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"UpdateChangesKeyOntoPresentKey",
       {kTable, kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT (id) DO UPDATE SET id = 2",
       {},
       "duplicate primary key",
       0,
       {"1|10|20|x", "2|30|40|y"}},
      {"UpdateChangesKey",
       {kTable, "CREATE INDEX ab ON t (a, b)", kSeed},
       "INSERT INTO t VALUES (1, 0, 0, 'z') ON CONFLICT (id) DO UPDATE SET id = 5",
       {},
       "",
       1,
       {"2|30|40|y", "5|10|20|x"}},
      {"GeneratedRecomputed",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, "
        "d INTEGER GENERATED ALWAYS AS (n * 2) STORED)",
        "INSERT INTO t (id, n) VALUES (1, 1)"},
       "INSERT INTO t (id, n) VALUES (1, 0) ON CONFLICT (id) DO UPDATE SET n = 5",
       {},
       "",
       1,
       {"1|5|10"}},
      {"UpdateFailsCheck",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER CHECK (v > 0))",
        "INSERT INTO t VALUES (1, 5)"},
       "INSERT INTO t VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET v = v - 10",
       {},
       "CHECK constraint failed: v",
       0,
       {"1|5"}},
      {"UpdateFailsNotNull",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, nn INTEGER NOT NULL)",
        "INSERT INTO t VALUES (1, 5)"},
       "INSERT INTO t VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET nn = NULL",
       {},
       "NOT NULL constraint failed: nn",
       0,
       {"1|5"}},
      {"NocaseKeyFoundThroughItsIndex",
       {"CREATE TABLE t (name TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER)",
        "INSERT INTO t VALUES ('ANN', 1)"},
       "INSERT INTO t VALUES ('Ann', 2) ON CONFLICT (name) DO UPDATE SET v = excluded.v",
       {},
       "",
       1,
       {"ANN|2"}},
      {"PartialUniqueIndexOutsidePredicate",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, live BOOLEAN)",
        "CREATE UNIQUE INDEX u ON t (a) WHERE live", "INSERT INTO t VALUES (1, 7, TRUE)"},
       "INSERT INTO t VALUES (2, 7, FALSE) ON CONFLICT DO NOTHING",
       {},
       "",
       1,
       {"1|7|TRUE", "2|7|FALSE"}},
  };
}

TEST_P(InsertConflictTest, ResolvesCollisions) {
  const ConflictCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  // Executed directly rather than through the setup helper, because an error here may be the
  // expected result.
  auto result = conn->execute(c.sql, c.params);
  // An empty error text selects the success branch, so a failing case must always give its
  // message.
  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const auto* n = std::get_if<ExecutionResult::RowsAffected>(&result->node);
    // Fatal, because n is dereferenced next and is null when the result holds another alternative.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->count, c.affected);
  } else {
    // Also fatal: error() may only be read once the result is known to hold no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }
  // Reached from both branches, so failures are checked for leftovers too:
  // UpdateIntoTakenUniqueKey must still show a = 10 in row 1. A fatal assertion above returns
  // before this point.
  EXPECT_EQ(row_texts("t"), c.rows);
  // Row texts alone would miss stale index entries, for instance an ab entry still pointing at id
  // 1 after UpdateChangesKey moved that row to id 5.
  expect_indexes_consistent("t");
}

// The case name becomes part of the test name, so googletest needs it to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InsertConflictTest, ::testing::ValuesIn(conflict_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
