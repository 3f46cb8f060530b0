/*
 * Removes triggers in two independent halves, one for the stored record and one for the catalog's
 * list; neither calls the other, so the caller pairs them.
 */
#include "keldorn-sql/executor/ddl/trigger_records.h"

#include <span>
#include <string>

#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql {

SqlResult<void> delete_trigger_record(txn::WriteTxn& txn, std::string_view trigger) {
  // Creating the table first means the delete has a table to work on. TableAlreadyExists is the
  // ordinary outcome and is let through; other errors stop here.
  if (auto created = txn::create_table(txn, kTriggersTable);
      !created && created.error().kind() != StorageErrorKind::TableAlreadyExists) {
    return std::unexpected(SqlError::storage(std::move(created.error())));
  }
  const std::string key = ascii_lower(trigger);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(key.data()),
                                      key.size());
  if (auto deleted = txn::table_delete(txn, kTriggersTable, bytes); !deleted) {
    return std::unexpected(SqlError::storage(std::move(deleted.error())));
  }
  return {};
}

std::vector<TriggerDef> remove_table_triggers(Catalog& catalog, std::string_view table) {
  auto found = catalog.triggers.find(ascii_lower(table));
  if (found == catalog.triggers.end()) return {};
  // Moved out before the erase, which destroys the map's entry; the caller then owns the
  // definitions and can still read their names.
  std::vector<TriggerDef> removed = std::move(found->second);
  catalog.triggers.erase(found);
  if (!removed.empty()) catalog.generation += 1;
  return removed;
}

}  // namespace keldorn::sql
