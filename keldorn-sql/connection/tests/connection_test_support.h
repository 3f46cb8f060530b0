// Scaffolding of the connection tests: a scratch database and small stand-in executors
// that do just enough (a CREATE TABLE that stores its schema, an INSERT that writes one
// row per statement and can be told to fail after writing, a SELECT that reports the
// statement context it ran in) to show how the connection owns transactions, gates
// statements and installs their context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql::testing {

// What the stand-in executors saw and what they are told to do.
struct FakeExecutors {
  std::vector<std::vector<Value>> insert_params;  // per INSERT, the parameters
  std::vector<const InsertStmt*> inserts;         // per INSERT, the statement run
  std::vector<std::string> insert_sources;        // "values" or "select"
  bool fail_insert_after_write = false;           // writes its row, then fails
  bool fail_insert_before_write = false;          // fails with nothing written
  bool cancel_during_statement = false;           // raises `cancel` while running
  SharedCancelFlag cancel;
  int selects = 0;
  // Called inside the SELECT stand-in (nested statements, re-entrant calls).
  std::function<void()> inside_select;
};

FakeExecutors& fakes();

// The default table with the stand-ins in place of CREATE TABLE, DROP TABLE, INSERT,
// UPDATE (3 rows), SELECT (one row: the parameters, then the transaction and statement
// clocks and the JSON path date) and EXPLAIN (one plan row).
const StatementHandlers& fake_handlers();

class ConnectionTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<Connection> connect(const StatementHandlers& handlers = fake_handlers());

  // Runs the text and expects success.
  ExecutionResult run(Connection& c, std::string_view sql, std::vector<Value> params = {});
  // Runs the text and expects the failure message.
  void expect_error(Connection& c, std::string_view sql, std::string_view message,
                    std::vector<Value> params = {});
  // The number of rows the stand-in INSERT left in table t.
  std::uint64_t rows_in(std::string_view table);

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

}  // namespace keldorn::sql::testing
