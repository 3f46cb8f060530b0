/*
 * Checks which INSERT texts given to execute_sql have their literals turned into parameters, and
 * that such inserts keep ordinary transaction behaviour. The fixture creates table t, the tests
 * run SQL through conn, and fakes() then shows what each insert received. Non-empty insert_params
 * mean that the literals were taken out of the text; empty ones mean that it ran as written.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/connection/tests/connection_test_support.h"

namespace keldorn::sql::testing {
namespace {

class InsertFastPathTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  }
  // Returns a value, so it can't use ASSERT_TRUE, which needs a void function. A failure is
  // recorded and an ok result is returned, letting the test go on.
  ExecutionResult run_sql(std::string_view sql) {
    auto result = conn->execute_sql(sql);
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    return result ? std::move(*result) : ExecutionResult::ok();
  }
};

TEST_F(InsertFastPathTest, LiteralInsertsShareOneParsedStatement) {
  run_sql("INSERT INTO t (a, b) VALUES (1, 'x''y')");
  run_sql("INSERT INTO t (a, b) VALUES (2, 'z')");
  ASSERT_EQ(fakes().insert_params.size(), 2u);
  ASSERT_EQ(fakes().insert_params[0].size(), 2u);
  EXPECT_EQ(fakes().insert_params[0][0].as_integer(), 1);
  EXPECT_EQ(fakes().insert_params[0][1].as_text(), "x'y");
  EXPECT_EQ(fakes().insert_params[1][0].as_integer(), 2);
  // The two texts differ in their literals, yet the recorded inserts are equal because 1 and 2
  // travel as parameters.
  EXPECT_EQ(fakes().inserts[0], fakes().inserts[1]);
  // The cache key is the rewritten text, with $1 and $2 in place of the literals.
  EXPECT_TRUE(conn->statement_cache().contains("INSERT INTO t (a, b) VALUES ($1, $2)"));
  EXPECT_EQ(rows_in("t"), 2u);
}

TEST_F(InsertFastPathTest, RefusedFormsRunAsWritten) {
  for (std::string_view sql :
       {"INSERT INTO t VALUES (1, 'a'), (2, 'b')", "INSERT INTO t VALUES (1e5, 'a')",
        "INSERT INTO t VALUES (9223372036854775808, 'a')"}) {
    // Cleared on each pass so that the size check below counts this statement alone.
    fakes().insert_params.clear();
    run_sql(sql);
    ASSERT_EQ(fakes().insert_params.size(), 1u) << sql;
    // Two rows, an exponent, and an integer one above the largest signed 64-bit value each leave
    // the literals in the text.
    EXPECT_TRUE(fakes().insert_params[0].empty()) << sql;
    EXPECT_TRUE(conn->statement_cache().contains(sql)) << sql;
  }
}

TEST_F(InsertFastPathTest, CommentedValuesDoNotBecomeParameters) {
  run_sql("INSERT INTO t SELECT 1 -- VALUES (2)");
  ASSERT_EQ(fakes().insert_sources.size(), 1u);
  EXPECT_EQ(fakes().insert_sources[0], "select");
  EXPECT_TRUE(fakes().insert_params[0].empty());
  run_sql("INSERT INTO t SELECT 1 /* VALUES (2) */");
  // insert_sources is not cleared between the two runs, so the second insert brings it to two.
  EXPECT_EQ(fakes().insert_sources.size(), 2u);
}

TEST_F(InsertFastPathTest, FailedFastPathInsertRollsBack) {
  // The insert fails after its write, so zero rows shows that the write was undone, not that it
  // never happened.
  fakes().fail_insert_after_write = true;
  ASSERT_FALSE(conn->execute_sql("INSERT INTO t VALUES (1, 'a')").has_value());
  EXPECT_EQ(rows_in("t"), 0u);
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(InsertFastPathTest, InsideBeginTheInsertJoinsTheTransaction) {
  run(*conn, "BEGIN");
  run_sql("INSERT INTO t VALUES (1, 'a')");
  run(*conn, "ROLLBACK");
  EXPECT_EQ(rows_in("t"), 0u);
}

}  // namespace
}  // namespace keldorn::sql::testing
