// Scaffolding of the table-statement tests: a scratch database with a connection on
// the build's own executors, and direct storage access for what SQL cannot reach yet
// (seeding entries, hand-placed catalog records, probing trees).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql::testing {

class DdlTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the text and expects success.
  ExecutionResult run(std::string_view sql);
  // Runs the text and answers its failure message, or "" after a success.
  std::string error_of(std::string_view sql);

  // `count` entries with distinct keys written straight into the tree (made when
  // missing), committed.
  void seed_entries(std::string_view tree, std::uint64_t count);
  // The committed entry count, or none when no tree has the name.
  std::optional<std::uint64_t> entries_in(std::string_view tree);
  // The committed record of `key` in a catalog table.
  std::optional<std::vector<std::uint8_t>> record_of(std::string_view table, std::string_view key);
  // Writes the record under the key, creating the table; committed.
  void put_record(std::string_view table, std::string_view key,
                  std::span<const std::uint8_t> value);

  // Closes the connection and the database and opens both again.
  void reopen();

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

// A refused statement: the setup run first, the statement, and its message.
struct RefusalCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os);
std::string refusal_case_name(const ::testing::TestParamInfo<RefusalCase>& info);

}  // namespace keldorn::sql::testing
