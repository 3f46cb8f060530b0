// Scaffolding of the subquery tests: a scratch database and a connection with the
// default executors, SQL in and rows (as text, NULL as "NULL") or the error message out.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql::testing {

using TextRows = std::vector<std::vector<std::string>>;

class SubqueryTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void run_all(const std::vector<const char*>& statements);
  ExecutionResult run(std::string_view sql, std::vector<Value> params = {});
  TextRows rows_of(std::string_view sql, std::vector<Value> params = {});
  std::vector<std::string> columns_of(std::string_view sql);
  std::string error_of(std::string_view sql, std::vector<Value> params = {});

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

}  // namespace keldorn::sql::testing
