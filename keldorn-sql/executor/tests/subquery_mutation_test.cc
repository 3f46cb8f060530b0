// UPDATE and DELETE whose WHERE is answered per candidate (a subquery reading the
// changed row, or one under CASE or COALESCE): each statement changes exactly the rows
// the same SELECT's WHERE picks, decided before the first change, so a subquery over
// the target itself still sees every row as it was before the statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/subquery_fixture.h"
#include "keldorn-sql/parser/tree_depth.h"

namespace keldorn::sql::testing {
namespace {

// The key 2 is held by two rows of o (ids 2 and 5) and by two rows of t, so it gives both several
// matches and a scalar subquery with too many rows. Id 3 has a key that t lacks, id 4 has a NULL
// key that equals nothing, and the key 9 of t has no partner in o. The expected ids below depend
// on these rows.
const std::vector<const char*> kTables = {
    "CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER)",
    "CREATE TABLE t (tid INTEGER PRIMARY KEY, k INTEGER, w INTEGER)",
    "INSERT INTO o VALUES (1, 1, 0), (2, 2, 0), (3, 3, 0), (4, NULL, 0), (5, 2, 0)",
    "INSERT INTO t VALUES (1, 1, 10), (2, 2, 20), (3, 2, 21), (4, 9, 90)",
};

struct PickCase {
  const char* name;
  // Spliced in after WHERE in a SELECT, a DELETE and an UPDATE, so it has to be valid in each and
  // name only the tables its suite creates.
  const char* where;
  std::vector<std::string> picked;  // ids, ascending
};

// The count of a statement that changes rows; -1 for any other result.
std::int64_t affected(const ExecutionResult& result) {
  const auto* count = std::get_if<ExecutionResult::RowsAffected>(&result.node);
  return count ? static_cast<std::int64_t>(count->count) : -1;
}

std::vector<std::string> first_column(const TextRows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.at(0));
  return out;
}

// Holds the five ids of kTables only, listed in ascending order so that the result can be compared
// with a SELECT ordered by id. With 2 and 5 removed it gives 1, 3, 4.
std::vector<std::string> all_ids_but(const std::vector<std::string>& removed) {
  std::vector<std::string> out;
  std::set<std::string> gone(removed.begin(), removed.end());
  for (const char* id : {"1", "2", "3", "4", "5"}) {
    if (!gone.contains(id)) out.push_back(id);
  }
  return out;
}

// The three tests below share one case list: the SELECT fixes what the WHERE means, and the two
// changes are held to the same ids.
class PerCandidateTest : public SubqueryTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PerCandidateTest, SelectPicksTheRows) {
  run_all(kTables);
  EXPECT_EQ(first_column(rows_of(std::string("SELECT id FROM o WHERE ") + GetParam().where +
                                 " ORDER BY id")),
            GetParam().picked);
}

TEST_P(PerCandidateTest, DeleteRemovesExactlyThoseRows) {
  run_all(kTables);
  auto removed = run(std::string("DELETE FROM o WHERE ") + GetParam().where);
  // The count and the remaining rows are checked apart, since a right count alone could hide the
  // wrong rows.
  EXPECT_EQ(affected(removed), static_cast<std::int64_t>(GetParam().picked.size()));
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o ORDER BY id")), all_ids_but(GetParam().picked));
}

TEST_P(PerCandidateTest, UpdateInsideBeginChangesExactlyThoseRows) {
  run_all(kTables);
  run("BEGIN");
  // Since v starts as 0 in the whole table, v = 1 marks exactly the changed rows. They are read
  // once inside the transaction and once after the commit.
  auto changed = run(std::string("UPDATE o SET v = 1 WHERE ") + GetParam().where);
  EXPECT_EQ(affected(changed), static_cast<std::int64_t>(GetParam().picked.size()));
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o WHERE v = 1 ORDER BY id")), GetParam().picked);
  run("COMMIT");
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o WHERE v = 1 ORDER BY id")), GetParam().picked);
}

// Some cases turn on one row. CorrelatedIn: for id 2 the bound is 20, which leaves the keys 2 and
// 9, so 2 is found; id 5 has the same bound but is not among them. CountIsZero picks id 4, because
// a NULL key counts no rows. UnderCoalesce picks id 4 as well, as its NULL is replaced by the
// smallest key, 1. ReadsTheTargetItself picks 2 and 5, each through the other: if 2 were deleted
// before 5 was judged, 5 would stay.
INSTANTIATE_TEST_SUITE_P(
    Where, PerCandidateTest,
    ::testing::Values(
        PickCase{"Exists", "EXISTS (SELECT 1 FROM t WHERE t.k = o.k)", {"1", "2", "5"}},
        PickCase{"NotExists", "NOT EXISTS (SELECT 1 FROM t WHERE t.k = o.k)", {"3", "4"}},
        PickCase{"CountIsZero", "0 = (SELECT COUNT(*) FROM t WHERE t.k = o.k)", {"3", "4"}},
        PickCase{
            "NullScalarRejects", "v < (SELECT max(w) FROM t WHERE t.k = o.k)", {"1", "2", "5"}},
        PickCase{"CorrelatedIn", "id IN (SELECT k FROM t WHERE t.w > o.k * 10)", {"2"}},
        PickCase{"UnqualifiedOuterName", "EXISTS (SELECT 1 FROM t WHERE w = id * 10)", {"1", "2"}},
        PickCase{"PlainConjunctNarrows",
                 "EXISTS (SELECT 1 FROM t WHERE t.k = o.k) AND id > 1",
                 {"2", "5"}},
        PickCase{
            "KeySetAndCorrelatedTogether",
            "id IN (SELECT k FROM t) AND EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w > 20)",
            {"2"}},
        PickCase{"OrWithAPlainTerm",
                 "id = 3 OR EXISTS (SELECT 1 FROM t WHERE t.k = o.k)",
                 {"1", "2", "3", "5"}},
        PickCase{"OnceAndCorrelatedTogether",
                 "k IN (SELECT k FROM t) AND EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w > 20)",
                 {"2", "5"}},
        PickCase{
            "UnderCase", "CASE WHEN k = 3 THEN (SELECT COUNT(*) FROM t) > 0 ELSE false END", {"3"}},
        PickCase{"UnderCoalesce", "COALESCE(k, (SELECT min(k) FROM t)) = 1", {"1", "4"}},
        PickCase{"ReadsTheTargetItself",
                 "EXISTS (SELECT 1 FROM o AS p WHERE p.k = o.k AND p.id <> o.id)",
                 {"2", "5"}},
        PickCase{"NoneMatch", "EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w > 1000)", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure while the rows are chosen comes before any change: in autocommit nothing
// moves, and inside BEGIN the transaction stays usable.
struct RefusalCase {
  const char* name;
  const char* sql;
  // Compared as the whole message, not as a part of it.
  const char* error;
};

class PerCandidateRefusalTest : public SubqueryTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

// The rows of o from kTables as rows_of renders them, in id order. A change to the data there has
// to be repeated here.
const TextRows kRowsBefore = {
    {"1", "1", "0"}, {"2", "2", "0"}, {"3", "3", "0"}, {"4", "NULL", "0"}, {"5", "2", "0"}};

TEST_P(PerCandidateRefusalTest, AutocommitChangesNothing) {
  run_all(kTables);
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  EXPECT_EQ(rows_of("SELECT id, k, v FROM o ORDER BY id"), kRowsBefore);
}

TEST_P(PerCandidateRefusalTest, TransactionStaysUsable) {
  run_all(kTables);
  run("BEGIN");
  // The failed statement must neither end the transaction nor block it: the next UPDATE has to
  // find its row, and the commit has to keep it.
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  EXPECT_EQ(affected(run("UPDATE o SET v = 7 WHERE id = 1")), 1);
  run("COMMIT");
  EXPECT_EQ(rows_of("SELECT id, v FROM o WHERE v = 7"), (TextRows{{"1", "7"}}));
}

// The failures come late on purpose. In the first case id 1 has one match and qualifies; the error
// arises only at a row with key 2, which matches two rows of t. The SET cases work alike: id 1
// would get 10 before id 2 fails, and under COALESCE only id 4, with its NULL key, needs the
// subquery, which returns 20, 21 and 90.
INSTANTIATE_TEST_SUITE_P(
    Errors, PerCandidateRefusalTest,
    ::testing::Values(
        RefusalCase{"MoreThanOneRowForALaterCandidate",
                    "DELETE FROM o WHERE id = (SELECT k FROM t WHERE t.k = o.k)",
                    "scalar subquery returned more than one row"},
        RefusalCase{"MoreThanOneRowUnderCase",
                    "UPDATE o SET v = 1 WHERE CASE WHEN id = 5 THEN (SELECT k FROM t) = 1 END",
                    "scalar subquery returned more than one row"},
        RefusalCase{"UnknownInnerColumn",
                    "DELETE FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.nosuch)",
                    "column 'o.nosuch' not found"},
        RefusalCase{"SetValueMoreThanOneRowForALaterRow",
                    "UPDATE o SET v = (SELECT w FROM t WHERE t.k = o.k)",
                    "scalar subquery returned more than one row"},
        RefusalCase{"SetValueUnderCaseMoreThanOneRow",
                    "UPDATE o SET v = COALESCE(k + 10, (SELECT w FROM t WHERE t.k > 1))",
                    "scalar subquery returned more than one row"}),
    [](const auto& info) { return std::string(info.param.name); });

// A DELETE whose WHERE pins the integer key to a prepared set reads those keys only;
// it must remove exactly the rows the SELECT's general scan picks from the same data.
const std::vector<const char*> kKeyed = {
    "CREATE TABLE k (id INTEGER PRIMARY KEY, v INTEGER)",
    "CREATE TABLE s (sid INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT)",
    "INSERT INTO k VALUES (1, 1), (2, 2), (3, 0), (4, 1), (5, 2), (6, 0), (7, 1), (8, 2), "
    "(9, 0), (10, 1)",
    "INSERT INTO s VALUES (1, 2, 3.0, '5'), (2, 4, 2.5, NULL), (3, 4, 8.0, NULL), "
    "(4, 99, NULL, NULL), (5, NULL, NULL, NULL), (6, -3, NULL, NULL)",
};

std::vector<std::string> ids_of(const TextRows& rows) {
  return first_column(rows);
}

class KeySetTest : public SubqueryTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(KeySetTest, DeleteRemovesWhatTheScanPicks) {
  run_all(kKeyed);
  const std::string where = GetParam().where;
  // The SELECT runs first, on untouched data, and its answer is the measure for the DELETE as well
  // as being checked against the listed ids.
  auto picked = ids_of(rows_of("SELECT id FROM k WHERE " + where + " ORDER BY id"));
  EXPECT_EQ(picked, GetParam().picked);
  run("BEGIN");
  EXPECT_EQ(affected(run("DELETE FROM k WHERE " + where)),
            static_cast<std::int64_t>(picked.size()));
  run("COMMIT");
  auto left = ids_of(rows_of("SELECT id FROM k ORDER BY id"));
  std::vector<std::string> expected_left;
  // Counts upward as numbers to match ORDER BY id; sorted as text, 10 would come before 2.
  for (int id = 1; id <= 10; ++id) {
    std::string text = std::to_string(id);
    if (std::find(picked.begin(), picked.end(), text) == picked.end()) {
      expected_left.push_back(text);
    }
  }
  EXPECT_EQ(left, expected_left);
}

TEST_P(KeySetTest, UpdateChangesWhatTheScanPicks) {
  run_all(kKeyed);
  // The UPDATE changes the indexed column, so index and table both have to follow. The new value
  // 100 does not occur in kKeyed, so afterwards it marks just the changed rows.
  run("CREATE INDEX kv ON k (v)");
  const std::string where = GetParam().where;
  auto picked = ids_of(rows_of("SELECT id FROM k WHERE " + where + " ORDER BY id"));
  run("BEGIN");
  EXPECT_EQ(affected(run("UPDATE k SET v = 100 WHERE " + where)),
            static_cast<std::int64_t>(picked.size()));
  run("COMMIT");
  // Through the index and through the table alike.
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k WHERE v = 100 ORDER BY id")), picked);
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k WHERE v + 0 = 100 ORDER BY id")), picked);
}

INSTANTIATE_TEST_SUITE_P(
    Where, KeySetTest,
    ::testing::Values(
        PickCase{
            "DuplicatesMissingKeysAndNull", "id IN (SELECT i FROM s WHERE sid <= 5)", {"2", "4"}},
        PickCase{"RealMembersLeaveItToTheScan", "id IN (SELECT r FROM s)", {"3", "8"}},
        PickCase{"RealAfterIntegersLeavesItToTheScan",
                 "id IN (SELECT CASE WHEN sid = 3 THEN r ELSE i END FROM s WHERE sid <= 3)",
                 {"2", "4", "8"}},
        PickCase{"TextMemberLeavesItToTheScan", "id IN (SELECT t FROM s)", {}},
        PickCase{"NegativeMemberMatchesNothing", "id IN (SELECT i FROM s WHERE sid = 6)", {}},
        PickCase{"Negated",
                 "id NOT IN (SELECT i FROM s WHERE i IS NOT NULL)",
                 {"1", "3", "5", "6", "7", "8", "9", "10"}},
        PickCase{"WithAnotherConjunct", "id IN (SELECT i FROM s) AND v = 1", {"4"}},
        PickCase{"UnderAnOr", "id IN (SELECT i FROM s) OR id = 10", {"2", "4", "10"}},
        PickCase{"Qualified", "k.id IN (SELECT i FROM s WHERE sid <= 5)", {"2", "4"}},
        PickCase{"NonKeyColumn", "v IN (SELECT i FROM s)", {"2", "5", "8"}},
        PickCase{"EmptySet", "id IN (SELECT i FROM s WHERE sid > 100)", {}},
        PickCase{"IntegerList", "id IN (1, 9, 11)", {"1", "9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubqueryTest, KeySetDeleteOfTwoColumnsIsRefusedAndRemovesNothing) {
  run_all(kKeyed);
  EXPECT_EQ(error_of("DELETE FROM k WHERE id IN (SELECT i, r FROM s)"),
            "subquery must return exactly one column");
  // The statement is refused as a whole, so the ten rows of kKeyed are still there.
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k")).size(), 10u);
}

TEST_F(SubqueryTest, KeySetDeleteSeesRowsWrittenEarlierInTheTransaction) {
  run_all(kKeyed);
  run("BEGIN");
  run("INSERT INTO k VALUES (99, 5)");
  // The set holds 99, which normally has no row in k. The row inserted just before supplies it, so
  // 2, 4 and 99 go; a read that missed the transaction's own writes would count 2.
  EXPECT_EQ(affected(run("DELETE FROM k WHERE id IN (SELECT i FROM s)")), 3);
  run("COMMIT");
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k WHERE id IN (2, 4, 99)")),
            (std::vector<std::string>{}));
}

// An INTEGER key written as a REAL is held as an integer and a TEXT one is refused, so
// the key read finds exactly the rows the scan compares equal.
TEST_F(SubqueryTest, KeySetDeleteOverKeysWrittenAsOtherKinds) {
  run_all(kKeyed);
  EXPECT_EQ(error_of("INSERT INTO k VALUES (20.0, 0)"), "<no error>");
  EXPECT_EQ(error_of("INSERT INTO k VALUES ('21', 0)"),
            "type mismatch: expected INTEGER, got TEXT");
  // Both keys are put in the set, but only 20 has a row, as the insert of '21' was refused. The
  // SELECT and the DELETE must therefore both find one row.
  run("INSERT INTO s VALUES (7, 20, NULL, NULL), (8, 21, NULL, NULL)");
  const std::string where = " WHERE id IN (SELECT i FROM s WHERE sid >= 7)";
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k" + where)), (std::vector<std::string>{"20"}));
  EXPECT_EQ(affected(run("DELETE FROM k" + where)), 1);
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k" + where)), (std::vector<std::string>{}));
}

TEST_F(SubqueryTest, KeySetDeleteRemovesTheIndexEntriesOfItsRows) {
  run_all(kKeyed);
  run("CREATE INDEX kv ON k (v)");
  // Removes ids 2 and 4, one from each of the v values looked up below, so an index entry left
  // behind for either would affect one of those lookups.
  EXPECT_EQ(affected(run("DELETE FROM k WHERE id IN (SELECT i FROM s)")), 2);
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k WHERE v = 1 ORDER BY id")),
            (std::vector<std::string>{"1", "7", "10"}));
  EXPECT_EQ(ids_of(rows_of("SELECT id FROM k WHERE v = 2 ORDER BY id")),
            (std::vector<std::string>{"5", "8"}));
}

TEST_F(SubqueryTest, PerCandidateSubqueryReadsTheStatementsParameters) {
  run_all(kTables);
  // The parameters appear in the opposite order to their numbers and on both sides of the
  // subquery's border: $1 is the 20 inside, $2 the 1 outside. The key 2 passes through w = 21, so
  // ids 2 and 5 go. Bound by position in the text, id > 20 would match nothing.
  EXPECT_EQ(affected(run("DELETE FROM o WHERE id > $2 AND EXISTS (SELECT 1 FROM t WHERE t.k = o.k "
                         "AND t.w > $1)",
                         {Value::integer(20), Value::integer(1)})),
            2);
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o ORDER BY id")),
            (std::vector<std::string>{"1", "3", "4"}));
}

// At the deepest tree the engine runs, the chain goes through every walk of the
// per-candidate path; far past it the statement is refused before it deletes anything.
TEST_F(SubqueryTest, PerCandidateDeleteSurvivesADeepOrChain) {
  run_all(kTables);
  auto chained = [](std::size_t terms) {
    std::string sql = "DELETE FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.k)";
    // No row has id 0, so the added terms deepen the tree without changing which rows are picked.
    for (std::size_t i = 0; i < terms; ++i) sql += " OR id = 0";
    return sql;
  };
  EXPECT_EQ(error_of(chained(100000)), "parse error: sql parser error: recursion limit exceeded");
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o ORDER BY id")),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // The margin of 10 leaves room for the levels that the comparisons and the EXISTS add to the
  // chain. The EXISTS alone decides, so ids 1, 2 and 5 go.
  EXPECT_EQ(affected(run(chained(kMaxTreeDepth - 10))), 3);
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o ORDER BY id")),
            (std::vector<std::string>{"3", "4"}));
}

TEST_F(SubqueryTest, PerCandidateUpdateRunsItsUncorrelatedSetSubqueryOnce) {
  run_all(kTables);
  run("UPDATE o SET v = (SELECT max(w) FROM t) + id WHERE EXISTS (SELECT 1 FROM t WHERE t.k = "
      "o.k)");
  // The largest w is 90 and the row's own id is added to it, giving 91, 92 and 95. Ids 3 and 4
  // have no match in t and keep 0.
  EXPECT_EQ(rows_of("SELECT id, v FROM o ORDER BY id"),
            (TextRows{{"1", "91"}, {"2", "92"}, {"3", "0"}, {"4", "0"}, {"5", "95"}}));
}

TEST_F(SubqueryTest, PerCandidateDeleteSeesRowsWrittenEarlierInTheTransaction) {
  run_all(kTables);
  run("BEGIN");
  run("INSERT INTO t VALUES (5, 3, 30)");
  run("INSERT INTO o VALUES (6, 9, 0)");
  // Both inserts count: the new t row gives id 3 a match, and the new o row with key 9 matches the
  // t row that had no partner. Only id 4, with its NULL key, is left to delete; without the t row,
  // id 3 would go too.
  EXPECT_EQ(affected(run("DELETE FROM o WHERE NOT EXISTS (SELECT 1 FROM t WHERE t.k = o.k)")), 1);
  run("COMMIT");
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o ORDER BY id")),
            (std::vector<std::string>{"1", "2", "3", "5", "6"}));
}

TEST_F(SubqueryTest, PerCandidateDeleteKeepsSecondaryIndexesInStep) {
  run_all(kTables);
  run("CREATE INDEX ok ON o (k)");
  // Both rows with key 2 go and the row with key 1 stays, since its only match has w = 10. The
  // lookups by k then show an emptied key and an untouched one.
  run("DELETE FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.k = o.k AND t.w >= 20)");
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o WHERE k = 2")), (std::vector<std::string>{}));
  EXPECT_EQ(first_column(rows_of("SELECT id FROM o WHERE k = 1")), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace keldorn::sql::testing
