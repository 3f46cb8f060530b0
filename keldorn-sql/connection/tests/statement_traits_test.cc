/*
 * Checks the properties derived from a parsed statement: how many parameters it needs, whether it
 * changes data, whether its kind may be cached, and whether legacy recovery admits it. Each SQL
 * text is parsed for real, so the expectations also depend on the kind and structure the parser
 * produces.
 */
#include "keldorn-sql/connection/statement_traits.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/connection/statement_cache.h"
#include "keldorn-sql/executor/helpers/walk_statement_exprs.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql {
namespace {

// A failed parse is recorded as a test failure and replaced by a Commit, so that callers always
// have a statement. Legacy recovery admits COMMIT, so for those checks it is the recorded failure
// that exposes a bad text.
Statement parse(const std::string& sql) {
  auto parsed = parse_statement(sql, false);
  EXPECT_TRUE(parsed.has_value()) << sql << ": " << parsed.error().message();
  return parsed ? std::move(*parsed) : Statement{Statement::Commit{}};
}

struct TraitCase {
  std::string name;
  std::string sql;
  // The highest parameter number used, not how many appear: $1 and $3 give 3.
  std::uint64_t parameter_count;
  bool changes_data;
  bool cacheable;
};

void PrintTo(const TraitCase& c, std::ostream* os) {
  *os << c.sql;
}

class StatementTraits : public ::testing::TestWithParam<TraitCase> {};

TEST_P(StatementTraits, CountChangeAndCaching) {
  const auto& c = GetParam();
  Statement s = parse(c.sql);
  EXPECT_EQ(statement_parameter_count(s), c.parameter_count);
  EXPECT_EQ(statement_changes_data(s), c.changes_data);
  // Caching is decided from the kind alone, whereas the other two functions examine the whole
  // statement.
  EXPECT_EQ(is_cacheable_kind(s.kind()), c.cacheable);
}

// Parameters are found wherever they stand: in a subquery, in ON CONFLICT SET, in RETURNING and
// under EXPLAIN. EXPLAIN UPDATE only plans and so changes nothing, while EXPLAIN ANALYZE runs the
// update and counts as a change; likewise a SELECT whose WITH clause deletes. Changing data and
// caching are independent: CREATE TABLE changes data and isn't cached, but DROP TRIGGER and
// TRUNCATE change data and are.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementTraits,
    ::testing::Values(
        TraitCase{"SelectNoParameter", "SELECT 1", 0, false, true},
        TraitCase{"GapCountsToHighest", "SELECT $1, $3", 3, false, true},
        TraitCase{"SecondAlone", "SELECT * FROM t WHERE a = $2", 2, false, true},
        TraitCase{"InsideSubquery", "SELECT (SELECT $4) FROM t", 4, false, true},
        TraitCase{"InsertValues", "INSERT INTO t VALUES ($1, $2)", 2, true, true},
        TraitCase{"InsertOnConflictSet",
                  "INSERT INTO t VALUES ($1) ON CONFLICT (a) DO UPDATE SET b = $5", 5, true, true},
        TraitCase{"UpdateSetAndWhere", "UPDATE t SET a = $2 WHERE b = $7", 7, true, true},
        TraitCase{"DeleteReturning", "DELETE FROM t WHERE a = $1 RETURNING $2", 2, true, true},
        TraitCase{"ExplainLooksThrough", "EXPLAIN SELECT $6", 6, false, true},
        TraitCase{"ExplainAnalyzeOfUpdate", "EXPLAIN ANALYZE UPDATE t SET a = 1", 0, true, true},
        TraitCase{"ExplainOfUpdate", "EXPLAIN UPDATE t SET a = 1", 0, false, true},
        TraitCase{"WithDeleteReturning", "WITH d AS (DELETE FROM t RETURNING a) SELECT * FROM d", 0,
                  true, true},
        TraitCase{"CreateTable", "CREATE TABLE t (a INTEGER PRIMARY KEY)", 0, true, false},
        TraitCase{"CreateTempTable", "CREATE TEMP TABLE t (a INTEGER PRIMARY KEY)", 0, true, false},
        TraitCase{"DropTable", "DROP TABLE t", 0, true, false},
        TraitCase{"CreateIndex", "CREATE INDEX i ON t (a)", 0, true, false},
        TraitCase{"DropIndex", "DROP INDEX i", 0, true, false},
        TraitCase{"CreateView", "CREATE VIEW v AS SELECT 1", 0, true, false},
        TraitCase{"DropView", "DROP VIEW v", 0, true, false},
        TraitCase{"AlterTable", "ALTER TABLE t ADD COLUMN b TEXT", 0, true, false},
        TraitCase{"DropTrigger", "DROP TRIGGER tr", 0, true, true},
        TraitCase{"Truncate", "TRUNCATE t", 0, true, true},
        TraitCase{"Begin", "BEGIN", 0, false, true},
        TraitCase{"SetTimeZone", "SET TIME ZONE 'UTC'", 0, false, true}),
    [](const ::testing::TestParamInfo<TraitCase>& info) { return info.param.name; });

// Besides removals, the statements that end a transaction and SET TIME ZONE are admitted.
TEST(StatementTraits, LegacyRecoveryAdmitsOnlyTheRemovals) {
  EXPECT_TRUE(legacy_recovery_admits(parse("DROP TABLE t")));
  EXPECT_TRUE(legacy_recovery_admits(parse("DROP INDEX i")));
  EXPECT_TRUE(legacy_recovery_admits(parse("ALTER TABLE t DROP COLUMN c")));
  EXPECT_TRUE(legacy_recovery_admits(parse("COMMIT")));
  EXPECT_TRUE(legacy_recovery_admits(parse("ROLLBACK")));
  EXPECT_TRUE(legacy_recovery_admits(parse("SET TIME ZONE 'UTC'")));
  // Same kind as the admitted DROP COLUMN above, so the kind alone can't decide; the ALTER action
  // has to be examined.
  EXPECT_FALSE(legacy_recovery_admits(parse("ALTER TABLE t ADD COLUMN c TEXT")));
  EXPECT_FALSE(legacy_recovery_admits(parse("SELECT 1")));
  // Ending a transaction is admitted but starting one is not, and reading is refused too, even
  // under EXPLAIN.
  EXPECT_FALSE(legacy_recovery_admits(parse("BEGIN")));
  EXPECT_FALSE(legacy_recovery_admits(parse("SAVEPOINT a")));
  EXPECT_FALSE(legacy_recovery_admits(parse("EXPLAIN SELECT 1")));
}

}  // namespace
}  // namespace keldorn::sql
