/*
 * Wraps the storage calls for the schema table and for entry counts, turning storage errors into
 * SQL errors. Each function first picks out the one storage error that has a meaning of its own
 * and passes the rest on as storage failures.
 */
#include "keldorn-sql/executor/ddl/catalog_records.h"

#include <span>
#include <string>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

namespace {

// The span only borrows the text, so the string behind it must outlive the call;
// delete_schema_record keeps its lowered key in a local for that.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SqlResult<void> open_schema_table(txn::WriteTxn& txn) {
  auto created = txn::create_table(txn, kSchemaTable);
  if (!created && created.error().kind() != StorageErrorKind::TableAlreadyExists) {
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  return {};
}

SqlResult<void> delete_schema_record(txn::WriteTxn& txn, std::string_view table) {
  const std::string key = ascii_lower(table);
  auto deleted = txn::table_delete(txn, kSchemaTable, as_bytes(key));
  if (!deleted) {
    if (deleted.error().kind() == StorageErrorKind::TableNotFound) {
      return std::unexpected(SqlError::table_not_found(std::string(table)));
    }
    return std::unexpected(SqlError::storage(std::move(deleted.error())));
  }
  return {};
}

SqlResult<std::optional<std::uint64_t>> table_entry_count_if_exists(txn::WriteTxn& txn,
                                                                    std::string_view tree) {
  auto count = txn::table_entry_count(txn, tree);
  if (!count) {
    // A missing tree gives nullopt, which callers can tell apart from an existing tree with 0
    // entries.
    if (count.error().kind() == StorageErrorKind::TableNotFound) return std::nullopt;
    return std::unexpected(SqlError::storage(std::move(count.error())));
  }
  return *count;
}

}  // namespace keldorn::sql
