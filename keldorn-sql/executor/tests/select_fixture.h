// Scaffolding of the SELECT tests: a scratch database and a connection with the
// engine's executors, except that INSERT into a table without secondary indexes is a
// small stand-in. The stand-in takes VALUES rows of constants, fills unlisted columns
// from their DEFAULTs (NULL without one) and stores each row under its primary key. A
// column list that leaves out trailing stored columns writes a short row, one that ends
// at the last listed column's cell, as rows written before an ADD COLUMN are. Tables
// with secondary indexes take the real INSERT, which writes their entries.
// `SqlCaseTest` runs a table of `SqlCase`s: setup statements, then a query and its
// expected rows or error.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/connection/statement_handlers.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql::testing {

const StatementHandlers& select_test_handlers();

class SelectTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs each statement and expects success.
  void run_all(const std::vector<const char*>& statements);
  ExecutionResult run(std::string_view sql, std::vector<Value> params = {});
  // The rows of a query, each value shown as text ("NULL" for NULL), or the error message.
  std::vector<std::vector<std::string>> rows_of(std::string_view sql,
                                                std::vector<Value> params = {});
  std::string error_of(std::string_view sql, std::vector<Value> params = {});
  // A SELECT run on a fresh snapshot straight through execute_select, its strategies
  // chosen or the general pipeline forced; expects success.
  QueryResult select_with(std::string_view sql, StrategyChoice choice);

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

using Rows = std::vector<std::vector<std::string>>;

struct SqlCase {
  const char* name;
  std::vector<const char*> setup;
  const char* sql;
  Rows rows;               // expected rows, when error is empty
  std::string error = {};  // expected message
  std::vector<Value> params = {};
};

void PrintTo(const SqlCase& c, std::ostream* os);
std::string sql_case_name(const ::testing::TestParamInfo<SqlCase>& info);

class SqlCaseTest : public SelectTest, public ::testing::WithParamInterface<SqlCase> {
 protected:
  // Expects the case's error when it names one, else its rows.
  void check(const SqlCase& c);
  // Runs the setup, then checks on the snapshot and again inside BEGIN, rolled back.
  void check_on_snapshot_and_inside_begin(const SqlCase& c);
};

}  // namespace keldorn::sql::testing
