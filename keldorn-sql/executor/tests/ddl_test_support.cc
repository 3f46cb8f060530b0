/*
 * Gives table-statement tests a fresh database and one connection per test, and reads or writes
 * storage beside the SQL path. Statements go through conn, while the storage helpers open their
 * own transactions on db, so they see what is committed there. Writers commit before they return,
 * which lets a later read snapshot find their entries. The ASSERT checks in the void helpers end
 * just the helper, so a test runs on after such a failure unless it checks for it.
 */
#include "keldorn-sql/executor/tests/ddl_test_support.h"

#include <fmt/format.h>

#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {

namespace {

// Views the text without copying, so the characters must outlive the span.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

void DdlTest::SetUp() {
  db = create(false, false);
  ASSERT_NE(db, nullptr);
  auto opened = Connection::open(*db);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  conn = std::move(*opened);
}

// The connection was opened on *db, so it goes first.
void DdlTest::TearDown() {
  conn.reset();
  db.reset();
}

// A failure is recorded without stopping the test, and the caller then gets a plain ok() result in
// place of rows.
ExecutionResult DdlTest::run(std::string_view sql) {
  auto result = conn->execute(sql, {});
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  return result ? std::move(*result) : ExecutionResult::ok();
}

std::string DdlTest::error_of(std::string_view sql) {
  auto result = conn->execute(sql, {});
  return result ? std::string() : result.error().message();
}

void DdlTest::seed_entries(std::string_view tree, std::uint64_t count) {
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value()) << txn.error().message();
  auto created = txn::create_table(*txn, tree);
  ASSERT_TRUE(created.has_value() ||
              created.error().kind() == StorageErrorKind::TableAlreadyExists);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Zero padding makes byte order follow number order: 2 gives k00000002, which sorts before
    // k00000010. The named string keeps the span's bytes alive during the insert.
    std::string key = fmt::format("k{:08}", i);
    auto stored = txn::table_insert(*txn, tree, text_bytes(key), text_bytes("v"), true);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }
  auto committed = txn::commit(std::move(*txn));
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
}

// An existing tree without entries answers 0, not nullopt.
std::optional<std::uint64_t> DdlTest::entries_in(std::string_view tree) {
  txn::ReadTxn snapshot = db->begin_read();
  auto entry = snapshot.open_read_table(tree);
  if (!entry) return std::nullopt;
  return entry->entry_count;
}

std::optional<std::vector<std::uint8_t>> DdlTest::record_of(std::string_view table,
                                                            std::string_view key) {
  txn::ReadTxn snapshot = db->begin_read();
  auto value = snapshot.snapshot_get(table, text_bytes(key));
  if (!value) return std::nullopt;
  return *value;
}

void DdlTest::put_record(std::string_view table, std::string_view key,
                         std::span<const std::uint8_t> value) {
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value()) << txn.error().message();
  auto created = txn::create_table(*txn, table);
  ASSERT_TRUE(created.has_value() ||
              created.error().kind() == StorageErrorKind::TableAlreadyExists);
  auto stored = txn::table_insert(*txn, table, text_bytes(key), value, true);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  auto committed = txn::commit(std::move(*txn));
  ASSERT_TRUE(committed.has_value()) << committed.error().message();
}

// Replaces both objects, so pointers or references taken from the old db or conn dangle
// afterwards.
void DdlTest::reopen() {
  conn.reset();
  db.reset();
  db = open(false, false);
  ASSERT_NE(db, nullptr);
  auto opened = Connection::open(*db);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  conn = std::move(*opened);
}

// GoogleTest finds this by argument-dependent lookup and shows the SQL instead of raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.sql;
}

std::string refusal_case_name(const ::testing::TestParamInfo<RefusalCase>& info) {
  return info.param.name;
}

}  // namespace keldorn::sql::testing
