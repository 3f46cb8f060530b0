#include "keldorn-sql/executor/helpers/run_insert.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/correlated/insert_source.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/parent_probe.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/triggered_write.h"
#include "keldorn-sql/executor/helpers/view_writes.h"
#include "keldorn-sql/executor/write/bound_defaults.h"
#include "keldorn-sql/executor/write/conflict_handler.h"
#include "keldorn-sql/executor/write/insert_columns.h"
#include "keldorn-sql/executor/write/insert_copy.h"
#include "keldorn-sql/executor/write/insert_copy_tables.h"
#include "keldorn-sql/executor/write/insert_effect.h"
#include "keldorn-sql/executor/write/insert_row_builder.h"
#include "keldorn-sql/executor/write/insert_scratch.h"
#include "keldorn-sql/executor/write/prepared_insert.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_rmw.h"

namespace keldorn::sql {

namespace {

SqlResult<std::uint64_t> run_prepared_insert(txn::WriteTxn& txn, Catalog& catalog,
                                             const InsertStmt& insert,
                                             const PreparedInsert* prepared,
                                             std::span<const Value> params, InsertScratch& scratch,
                                             ChangedRows* changed) {
  // The facts hold the catalog's own name, already in lower case.
  const TableSchema* found = get_table(catalog, prepared->table);
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(insert.table));
  // Nothing this statement runs changes the catalog's schemas: trigger bodies hold
  // only INSERT, UPDATE, DELETE and SELECT.
  const TableSchema& table = *found;
  const auto& values = std::get<InsertSource::Values>(insert.source.node);
  // A DEFAULT's subqueries run once, before anything is written, as those of the VALUES
  // rows have; a statement without rows takes no DEFAULT and runs none.
  std::span<const DefaultColumnStep> defaults = prepared->defaults;
  BoundDefaults bound_defaults;
  if (!values.rows.empty() && defaults_hold_subquery(defaults)) {
    auto bound = bind_default_subqueries(txn, catalog, defaults);
    if (!bound) return std::unexpected(std::move(bound.error()));
    bound_defaults = std::move(*bound);
    defaults = bound_defaults.steps;
  }
  TriggeredWrite triggers(txn, catalog, table, TriggerChange{TriggerEvent::Kind::Insert, {}});
  if (auto fired = triggers.before_statement(); !fired) return std::unexpected(fired.error());
  const ConflictPlan* plan = prepared->conflict.get();
  const ColumnMap& columns = prepared->columns;
  const buffer::CancelFlag* cancel = txn.cancel.get();
  RowContext context{&row_expression_evaluator(), cancel};
  InsertRowBuilder builder{table,  columns, prepared->targets,   defaults, prepared->generated,
                           params, cancel,  prepared->has_checks};
  std::span<const std::size_t> after_write = prepared->virtual_columns.after_write;
  bool single_integer_key = prepared->single_integer_key;
  const bool checks_keys = !table.foreign_keys.empty();
  // DO UPDATE fires the table's UPDATE triggers for its SET columns: their BEFORE
  // statement triggers after the INSERT's, their AFTER statement triggers before them.
  std::vector<std::string> updated_columns;
  std::optional<TriggeredWrite> update_triggers;
  if (plan != nullptr && plan->do_update) {
    for (const ResolvedAssignment& assignment : plan->assignments) {
      updated_columns.push_back(ascii_lower(table.columns[assignment.column].name));
    }
    update_triggers.emplace(txn, catalog, table,
                            TriggerChange{TriggerEvent::Kind::Update, updated_columns});
    if (auto fired = update_triggers->before_statement(); !fired) {
      return std::unexpected(fired.error());
    }
  }
  std::optional<DoUpdateState> state;
  std::vector<DeferredReferenceCheck> parent_checks;
  if (plan != nullptr) {
    state.emplace(DoUpdateState{txn, catalog, table, columns, *plan, context,
                                scratch.conflict_bytes, changed,
                                update_triggers ? &*update_triggers : nullptr, &parent_checks});
  }

  std::vector<Value>& row = scratch.row;
  std::vector<Value>& key_values = scratch.key_values;
  std::vector<std::uint8_t>& key = scratch.key;
  std::vector<std::uint8_t>& row_bytes = scratch.bytes;
  std::optional<std::int64_t> lowest_key;
  std::uint64_t affected = 0;
  for (const auto& source_row : values.rows) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    if (auto built = builder.build(source_row, row); !built) return std::unexpected(built.error());
    // The row's own foreign keys are proved before its BEFORE triggers run, so a parent
    // a trigger writes does not count for it; a row that then collides is proved too.
    if (checks_keys) {
      if (auto checked = check_row_foreign_keys(txn, catalog, table, row, scratch.fk_key);
          !checked) {
        return std::unexpected(checked.error());
      }
    }
    if (auto fired = triggers.before_row(nullptr, &row); !fired) {
      return std::unexpected(fired.error());
    }
    key_values.clear();
    for (std::uint16_t position : table.primary_key) key_values.push_back(row[position]);
    if (auto encoded = encode_primary_key(key_values, key); !encoded) {
      return std::unexpected(encoded.error());
    }
    if (state) {
      ProposedRow proposed(table, row, row_bytes);
      auto outcome = run_do_update(*state, key, proposed, key_values);
      if (!outcome) return std::unexpected(outcome.error());
      if (*outcome != ConflictOutcome::Skipped) ++affected;
      if (*outcome == ConflictOutcome::Inserted) {
        if (auto filled = fill_virtual_columns(row, after_write, table, columns, cancel); !filled) {
          return std::unexpected(filled.error());
        }
        if (changed != nullptr) changed->inserted(row);
        if (auto fired = triggers.after_row(nullptr, &row); !fired) {
          return std::unexpected(fired.error());
        }
      }
      continue;
    }
    if (auto encoded = encode_built_row(table, prepared->row_template, row, row_bytes); !encoded) {
      return std::unexpected(encoded.error());
    }
    auto present = txn::table_insert_or_get(txn, table.name, key, row_bytes);
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
    if (!table.indexes.empty()) {
      const IndexEntryHints hints{key, prepared->index_trees};
      if (auto indexed = insert_index_entries(txn, table, row, key_values, context, hints);
          !indexed) {
        return std::unexpected(indexed.error());
      }
    }
    if (single_integer_key && key_values[0].tag() == ValueTag::Integer) {
      std::int64_t k = key_values[0].as_integer();
      lowest_key = lowest_key ? std::min(*lowest_key, k) : k;
    }
    ++affected;
    if (auto filled = fill_virtual_columns(row, after_write, table, columns, cancel); !filled) {
      return std::unexpected(filled.error());
    }
    if (changed != nullptr) changed->inserted(row);
    if (auto fired = triggers.after_row(nullptr, &row); !fired) {
      return std::unexpected(fired.error());
    }
  }
  record_insert_effect(catalog, table.name, plan != nullptr, single_integer_key, lowest_key,
                       affected);
  if (update_triggers) {
    if (auto fired = update_triggers->after_statement(); !fired) {
      return std::unexpected(fired.error());
    }
  }
  if (auto fired = triggers.after_statement(); !fired) return std::unexpected(fired.error());
  // Rows a later row of the same INSERT gave back their parent key pass.
  if (auto judged = apply_referential_actions(txn, catalog, parent_checks); !judged) {
    return std::unexpected(judged.error());
  }
  return affected;
}

}  // namespace

SqlResult<std::uint64_t> run_insert(txn::WriteTxn& txn, Catalog& catalog, const InsertStmt& insert,
                                    std::span<const Value> params, InsertScratch& scratch,
                                    ChangedRows* changed, const CteScope* ctes) {
  // A copy between tables of one layout moves stored entries in bounded batches, with
  // nothing of the ordinary way to run for a row. It keeps no row, so a caller that
  // gathers the inserted rows goes the ordinary way.
  if (changed == nullptr) {
    if (auto tables = insert_copy_tables(catalog, insert, ctes)) {
      return copy_table_rows(txn, catalog, *tables);
    }
  }
  if (!catalog.views.empty()) {
    if (const ViewDef* view = get_view(catalog, insert.table)) {
      return insert_into_view(txn, catalog, *view, insert, params);
    }
  }
  const PreparedInsert* prepared = scratch.prepared;
  if (prepared != nullptr && prepared->statement == &insert) {
    return run_prepared_insert(txn, catalog, insert, prepared, params, scratch, changed);
  }
  // Kept out of the prepared way, which then sets up no room for a statement's facts.
  auto made = prepare_insert(catalog, insert);
  if (!made) return std::unexpected(made.error());
  if (made->source_needs_binding) {
    auto bound = bind_insert_source(txn, catalog, insert, made->targets.size(), params, ctes);
    if (!bound) return std::unexpected(std::move(bound.error()));
    return run_insert(txn, catalog, *bound, params, scratch, changed);
  }
  return run_prepared_insert(txn, catalog, insert, &*made, params, scratch, changed);
}

SqlResult<std::uint64_t> run_insert_with_own_scratch(txn::WriteTxn& txn, Catalog& catalog,
                                                     const InsertStmt& insert) {
  InsertScratch scratch = new_insert_scratch();
  return run_insert(txn, catalog, insert, {}, scratch);
}

}  // namespace keldorn::sql
