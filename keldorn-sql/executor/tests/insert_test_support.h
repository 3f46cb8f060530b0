// Scaffolding of the INSERT, UPDATE and DELETE tests: a scratch database and a
// connection with the engine's executors. Rows are read back through a read
// snapshot, and `expect_indexes_consistent` recomputes every index's entries from the
// table's rows and compares them with the index trees.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql::testing {

// The handlers the tests start from: the default ones.
const StatementHandlers& insert_test_handlers();
// The same with nothing compiled: every statement runs on the general executors.
const StatementHandlers& interpreted_test_handlers();

class InsertTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the text and expects success; the rows affected (0 for other results).
  std::uint64_t run(std::string_view sql, std::vector<Value> params = {});
  void run_all(std::initializer_list<std::string_view> sqls);
  // Runs the text and answers the failure message ("" on success).
  std::string error_of(std::string_view sql, std::vector<Value> params = {});

  // The committed rows of the table in key order, full width.
  std::vector<Row> rows(std::string_view table);
  // Each row rendered as "v1|v2|..." (NULL as "NULL").
  std::vector<std::string> row_texts(std::string_view table);
  // The committed entries of every index equal those recomputed from the rows.
  void expect_indexes_consistent(std::string_view table);
  std::uint64_t index_entry_count(std::string_view table, std::string_view index);
  // The committed entries of an index tree, by key.
  std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> index_tree(std::string_view table,
                                                                            std::string_view index);

  // A database of its own in `file`, a connection with `handlers` over it, and `schema`
  // run there: how a table of cases runs one statement compiled and interpreted.
  struct Fresh {
    std::shared_ptr<Database> db;
    std::unique_ptr<Connection> conn;
  };
  Fresh fresh_connection(const StatementHandlers& handlers, const std::string& file,
                         std::span<const char* const> schema);

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

std::string render_row(const Row& row);

// One statement with its parameters, run compiled and interpreted by a table of cases.
struct StatementCase {
  std::string name;
  std::string sql;
  std::vector<Value> params;
};

void PrintTo(const StatementCase& c, std::ostream* os);

// A write statement run after its setup: the rows it affects or its error, and the rows
// of "t" afterwards.
struct WriteCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  std::vector<Value> params;
  std::string error;              // "" when the statement succeeds
  std::uint64_t affected = 0;     // when it succeeds
  std::vector<std::string> rows;  // the table "t" afterwards
};

void PrintTo(const WriteCase& c, std::ostream* os);
std::string write_case_name(const ::testing::TestParamInfo<WriteCase>& info);

// The committed entries of a tree, by key, as the file holds them.
std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> stored_entries(
    Database& db, std::string_view tree);

}  // namespace keldorn::sql::testing
