#include "keldorn-sql/executor/write/run_insert.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/row_mutation/index_entries.h"
#include "keldorn-sql/executor/row_mutation/row_checks.h"
#include "keldorn-sql/executor/row_mutation/stored_row.h"
#include "keldorn-sql/executor/subquery/insert_source.h"
#include "keldorn-sql/executor/write/conflict_handler.h"
#include "keldorn-sql/executor/write/insert_columns.h"
#include "keldorn-sql/executor/write/insert_row_builder.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-txn/write_txn_rmw.h"

namespace keldorn::sql {

namespace {

constexpr std::string_view kDmlOwner = "INSERT, UPDATE and DELETE";
constexpr std::string_view kTriggerOwner = "DDL, indexes, views and triggers";

bool referenced_by_foreign_key(const Catalog& catalog, const std::string& table) {
  for (const auto& [name, schema] : catalog.tables) {
    for (const ForeignKeySchema& fk : schema.foreign_keys) {
      if (iequals(fk.foreign_table, table)) return true;
    }
  }
  return false;
}

bool has_trigger_for(const Catalog& catalog, const std::string& table, bool with_update) {
  auto it = catalog.triggers.find(table);
  if (it == catalog.triggers.end()) return false;
  for (const TriggerDef& trigger : it->second) {
    if (!trigger.enabled) continue;
    for (const auto& event : trigger.events) {
      if (event.kind == TriggerEvent::Kind::Insert) return true;
      if (with_update && event.kind == TriggerEvent::Kind::Update) return true;
    }
  }
  return false;
}

// The refusals that wait for other subsystems, all before the first write.
std::optional<SqlError> unsupported_target(const Catalog& catalog, const TableSchema& table,
                                           const InsertStmt& insert) {
  if (insert.returning) return not_available_yet("INSERT ... RETURNING", kDmlOwner);
  if (!table.foreign_keys.empty()) {
    return not_available_yet("INSERT into a table with a foreign key", kDmlOwner);
  }
  if (referenced_by_foreign_key(catalog, table.name)) {
    return not_available_yet("INSERT into a table referenced by a foreign key", kDmlOwner);
  }
  bool do_update = insert.on_conflict && std::holds_alternative<ConflictAction::DoUpdate>(
                                             insert.on_conflict->action.node);
  if (has_trigger_for(catalog, table.name, do_update)) {
    return not_available_yet("INSERT into a table with enabled triggers", kTriggerOwner);
  }
  return unsupported_index_kind(table);
}

void record_insert_effect(Catalog& catalog, const std::string& table, bool conflict_plan,
                          std::optional<std::int64_t> lowest_key) {
  if (conflict_plan) {
    mark_table_rewritten(catalog, table);
    return;
  }
  if (!lowest_key) return;
  auto marked = catalog.ann_marked_tables.shared();
  if (!marked || (*marked)->contains(table)) return;
  auto floors = catalog.ann_write_counts.exclusive();
  if (!floors) return;
  auto [it, inserted] = (*floors)->try_emplace(table, *lowest_key);
  if (!inserted) it->second = std::min(it->second, *lowest_key);
}

}  // namespace

SqlResult<std::uint64_t> run_insert(txn::WriteTxn& txn, Catalog& catalog, const InsertStmt& insert,
                                    std::span<const Value> params, InsertScratch& scratch) {
  std::string name = ascii_lower(insert.table);
  if (get_view(catalog, name) != nullptr) {
    return std::unexpected(not_available_yet("INSERT into a view", kTriggerOwner));
  }
  if (get_matview(catalog, name) != nullptr) {
    return std::unexpected(SqlError::cannot_modify_view(fmt::format(
        "materialized view '{}' is read-only — use REFRESH MATERIALIZED VIEW", insert.table)));
  }
  const TableSchema* found = get_table_ci(catalog, name);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(insert.table));
  // Nothing this statement runs changes the catalog's schemas: triggers, whose bodies
  // could, are refused below.
  const TableSchema& table = *found;
  if (auto refused = unsupported_target(catalog, table, insert)) return std::unexpected(*refused);

  auto targets = insert_target_positions(table, insert.columns);
  if (!targets) return std::unexpected(targets.error());
  if (insert_source_needs_binding(insert)) {
    auto bound = bind_insert_source(txn, catalog, insert, targets->size(), params);
    if (!bound) return std::unexpected(std::move(bound.error()));
    return run_insert(txn, catalog, *bound, params, scratch);
  }
  const auto& values = std::get<InsertSource::Values>(insert.source.node);
  std::vector<std::size_t> defaults = default_column_plan(table, *targets);
  std::vector<std::size_t> generated = generated_column_plan(table);

  std::shared_ptr<const ConflictPlan> plan;
  if (insert.on_conflict) {
    auto resolved = resolve_conflict_target(*insert.on_conflict, table);
    if (!resolved) return std::unexpected(resolved.error());
    plan = std::move(*resolved);
  }

  // The name map serves expressions over the row; a plain row or a counter upsert has
  // none, and skips building it.
  bool reads_columns = !generated.empty() || has_check_constraints(table) ||
                       (plan && plan->do_update && !plan->counters);
  ColumnMap columns = reads_columns ? build_column_map(table.columns) : ColumnMap();
  const buffer::CancelFlag* cancel = txn.cancel.get();
  RowContext context{&row_expression_evaluator(), cancel};
  InsertRowBuilder builder{table, columns, *targets, defaults, generated, params, cancel};
  bool single_integer_key = has_single_integer_key(table);
  std::vector<std::uint8_t> conflict_bytes;
  std::optional<ConflictSite> site;
  if (plan)
    site.emplace(ConflictSite{txn, catalog, table, columns, *plan, context, conflict_bytes});

  std::vector<Value> row;
  std::vector<Value> key_values;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> row_bytes;
  std::optional<std::int64_t> lowest_key;
  std::uint64_t affected = 0;
  for (const auto& source_row : values.rows) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    if (auto built = builder.build(source_row, row); !built) return std::unexpected(built.error());
    key_values = primary_key_values(table, row);
    if (auto encoded = encode_primary_key(key_values, key); !encoded) {
      return std::unexpected(encoded.error());
    }
    if (auto encoded = encode_stored_row(table, row, row_bytes); !encoded) {
      return std::unexpected(encoded.error());
    }
    if (site) {
      auto outcome = run_do_update(*site, key, row_bytes, row, key_values);
      if (!outcome) return std::unexpected(outcome.error());
      if (*outcome != ConflictOutcome::Skipped) ++affected;
      continue;
    }
    auto present = txn::table_insert_or_get(txn, table.name, key, row_bytes);
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
    if (!table.indexes.empty()) {
      if (auto indexed = insert_index_entries(txn, table, row, key_values, context); !indexed) {
        return std::unexpected(indexed.error());
      }
    }
    if (single_integer_key && key_values[0].tag() == ValueTag::Integer) {
      std::int64_t k = key_values[0].as_integer();
      lowest_key = lowest_key ? std::min(*lowest_key, k) : k;
    }
    ++affected;
  }
  record_insert_effect(catalog, table.name, plan != nullptr, lowest_key);
  return affected;
}

}  // namespace keldorn::sql
