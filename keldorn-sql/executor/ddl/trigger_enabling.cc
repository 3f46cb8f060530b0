/*
 * Switches triggers on or off, one by name or a table's whole list. The changed definition goes to
 * storage as a copy first, and the flag in memory follows once that has succeeded.
 */
#include <fmt/format.h>

#include "keldorn-sql/executor/ddl/alter_table_operations.h"
#include "keldorn-sql/schema/catalog_writes.h"

namespace keldorn::sql {

SqlResult<void> set_trigger_enabled(txn::WriteTxn& txn, Catalog& catalog, std::string_view name,
                                    bool enabled) {
  const std::string key = ascii_lower(name);
  TriggerDef* found = nullptr;
  for (auto& [target, list] : catalog.triggers) {
    for (TriggerDef& trigger : list) {
      if (found == nullptr && ascii_lower(trigger.name) == key) found = &trigger;
    }
  }
  if (found == nullptr) {
    return std::unexpected(SqlError::unsupported(fmt::format("trigger '{}' not found", name)));
  }
  // Works on a copy so that a failed write leaves the catalog's flag as it was.
  TriggerDef copy = *found;
  copy.enabled = enabled;
  if (auto stored = put_trigger_definition(txn, copy); !stored) return stored;
  found->enabled = enabled;
  catalog.generation += 1;
  return {};
}

SqlResult<void> set_table_triggers_enabled(txn::WriteTxn& txn, Catalog& catalog,
                                           std::string_view table, bool enabled) {
  auto filed = catalog.triggers.find(ascii_lower(table));
  // A table with no triggers, or a name that files none, is a success and changes nothing.
  if (filed == catalog.triggers.end()) return {};
  for (const TriggerDef& trigger : filed->second) {
    TriggerDef copy = trigger;
    copy.enabled = enabled;
    if (auto stored = put_trigger_definition(txn, copy); !stored) return stored;
  }
  // A second pass, so no flag changes until all records are written; `generation` then grows once,
  // however many triggers there are.
  for (TriggerDef& trigger : filed->second) trigger.enabled = enabled;
  if (!filed->second.empty()) catalog.generation += 1;
  return {};
}

}  // namespace keldorn::sql
