#include "keldorn-sql/executor/dml/compiled_dml.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/dml/compiled_write_scratch.h"
#include "keldorn-sql/executor/dml/update_direct.h"
#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/counter_update.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/row_mutation_stack.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/update_assignments.h"
#include "keldorn-sql/executor/helpers/visitor_failure.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/coerce_key_constant.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql {

namespace {

SqlError storage(StorageError error) {
  return SqlError::storage(std::move(error));
}

SqlResult<ExecutionResult> counted(SqlResult<std::uint64_t> count) {
  if (!count) return std::unexpected(std::move(count.error()));
  return ExecutionResult::rows_affected(*count);
}

// The key bytes of a single-key value into `out`; false when the value cannot address
// a key of the column's type.
SqlResult<bool> single_key_bytes(const KeyOperand& operand, const ColumnSchema& column,
                                 std::span<const Value> params, std::vector<std::uint8_t>& out) {
  // An integer addressing an INTEGER key is its own key constant: encoded as it stands,
  // without a copy of the value or the conversion.
  if (column.data_type.tag == ValueTag::Integer) {
    const auto* literal = std::get_if<Value>(&operand);
    const auto* n = std::get_if<std::uint64_t>(&operand);
    const Value* given = literal != nullptr                 ? literal
                         : (*n != 0 && *n <= params.size()) ? &params[*n - 1]
                                                            : nullptr;
    if (given != nullptr && given->tag() == ValueTag::Integer) {
      out.clear();
      encode_key_int(key_tag::kInteger, given->as_integer(), out);
      return true;
    }
  }
  auto value = key_operand_value(operand, params);
  if (!value) return std::unexpected(value.error());
  auto converted = coerce_key_constant(column.data_type, BinaryOperator::Eq, *value);
  if (!converted) return false;
  out.clear();
  encode_key_value(converted->value, out);
  if (out.size() > kMaxKeyBytes) {
    return std::unexpected(SqlError::key_too_large(out.size(), kMaxKeyBytes));
  }
  return true;
}

bool has_checks(const TableSchema& table) {
  if (!table.check_constraints.empty()) return true;
  return std::ranges::any_of(table.columns,
                             [](const ColumnSchema& c) { return c.check_expr != nullptr; });
}

// The one row under `key` rewritten by `rewrite` in one read-modify-write; whether it
// was there. A rewrite that fails leaves its own error in `failure`.
SqlResult<bool> rewrite_by_exact_key(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const std::uint8_t> key,
                                     CompiledWriteScratch& scratch, txn::UpdateWithVisitor rewrite,
                                     VisitorFailure& failure) {
  auto written = txn::table_update_with(txn, table.name, key, scratch.row_a, rewrite);
  if (!written) return std::unexpected(failure.error_of(written.error()));
  return *written;
}

// The one row under `key` rewritten in one read-modify-write; whether it was there.
SqlResult<bool> update_by_exact_key(txn::WriteTxn& txn, const TableSchema& table,
                                    const ColumnMap& columns, std::span<const ResolvedSet> sets,
                                    std::span<const std::uint8_t> key,
                                    CompiledWriteScratch& scratch) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  VisitorFailure failure;
  auto rewrite = [&](std::vector<std::uint8_t>& value) -> txn::VisitorAnswer<void> {
    auto step = [&]() -> SqlResult<void> {
      if (auto decoded = decode_row_into(table, key, value, scratch.old_values, context);
          !decoded) {
        return decoded;
      }
      auto built = apply_set_list(table, columns, sets, scratch.old_values, context.cancel,
                                  scratch.new_values);
      if (!built) return built;
      if (auto checked = check_not_null(table, scratch.new_values); !checked) return checked;
      return encode_stored_row(table, scratch.new_values, scratch.row_b);
    };
    if (auto done = step(); !done) return failure.fail(std::move(done.error()));
    value.swap(scratch.row_b);
    return {};
  };
  return rewrite_by_exact_key(txn, table, key, scratch, rewrite, failure);
}

// The counters of the one row under `key` moved in one read-modify-write; whether the
// row was there.
SqlResult<bool> update_counters(txn::WriteTxn& txn, const TableSchema& table,
                                std::span<const CounterAssignment> counters,
                                std::span<const std::uint8_t> key, CompiledWriteScratch& scratch) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  VisitorFailure failure;
  auto rewrite = [&](std::vector<std::uint8_t>& value) -> txn::VisitorAnswer<void> {
    if (auto applied = apply_counter_assignments(table, counters, context, value); !applied) {
      return failure.fail(std::move(applied.error()));
    }
    return {};
  };
  return rewrite_by_exact_key(txn, table, key, scratch, rewrite, failure);
}

// The keys of the range, collected without decoding a row, then deleted in key order.
SqlResult<std::uint64_t> delete_key_range(txn::WriteTxn& txn, const TableSchema& table,
                                          const ConvertedRange& range,
                                          CompiledWriteScratch& scratch) {
  if (auto entry = txn::entry_check(txn); !entry) return std::unexpected(storage(entry.error()));
  VisitorFailure failure;
  auto collect_range_key = [&](std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t>) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) return failure.fail(storage(StorageError::interrupted()));
    auto first = decode_key_value(key);
    if (!first) return failure.fail(std::move(first.error()));
    int place = classify_key_against_bounds(first->value, range.bounds);
    if (place == 2) return false;
    if (place == 0) scratch.pending_keys.emplace_back(key.begin(), key.end());
    return true;
  };
  auto walked = txn::table_scan_from(txn, table.name, range.start_key, collect_range_key);
  if (!walked) return std::unexpected(failure.error_of(walked.error()));
  std::uint64_t removed = 0;
  for (const auto& key : scratch.pending_keys) {
    auto gone = txn::table_delete(txn, table.name, key);
    if (!gone) return std::unexpected(storage(gone.error()));
    if (*gone) ++removed;
  }
  return removed;
}

}  // namespace

SqlError refused_read_only_mutation() {
  return SqlError::unsupported("cannot execute mutating statement inside a read-only transaction");
}

std::shared_ptr<const CompiledUpdate> CompiledUpdate::compile(const Catalog& catalog,
                                                              const UpdateStmt& update) {
  auto compiled = std::make_shared<CompiledUpdate>();
  const Expr* where = update.where_clause ? &*update.where_clause : nullptr;
  auto target = resolve_mutation_target(catalog, update.table);
  if (!target || target->table->indexes.size() > 0 || has_checks(*target->table)) {
    return compiled;
  }
  // The rows a RETURNING list reads, and the foreign keys on either side, are kept only
  // on the statement's own path.
  if (update.returning || needs_foreign_key_work(catalog, *target->table, false)) return compiled;
  // Triggers fire only on the statement's own path.
  if (catalog.triggers.contains(target->table->name)) return compiled;
  if (where != nullptr && contains_subquery(*where)) return compiled;
  for (const auto& [name, value] : update.assignments) {
    if (contains_subquery(value)) return compiled;
  }
  auto sets = resolve_set_list(*target->table, update.assignments);
  if (!sets || sets_primary_key(*target->table, *sets)) return compiled;
  compiled->key_ = match_pk_equality(where, *target->table);
  if (compiled->key_) {
    compiled->columns_ = build_column_map(target->table->columns);
    std::vector<ResolvedAssignment> assignments;
    for (const ResolvedSet& set : *sets) assignments.push_back({set.column, *set.value});
    compiled->counters_ = detect_counter_updates(*target->table, assignments);
    compiled->sets_ = std::move(*sets);
    for (ResolvedSet& set : compiled->sets_) set.value = nullptr;
  }
  return compiled;
}

SqlResult<ExecutionResult> CompiledUpdate::execute(const Statement& statement,
                                                   std::span<const Value> params,
                                                   const CompiledRun& run) const {
  const auto* update = statement.get_if<UpdateStmt>();
  if (update == nullptr) {
    return std::unexpected(SqlError::unsupported("CompiledUpdate received non-UPDATE statement"));
  }
  txn::WriteTxn* write = run.from.write_transaction();
  if (write == nullptr) return std::unexpected(refused_read_only_mutation());
  ScratchLease lease;
  if (!key_) return run.general();
  const TableSchema* table = get_table_ci(run.catalog, update->table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(update->table));
  CompiledWriteScratch& scratch = lease.get();
  const ColumnSchema& key_column = table->columns[table->primary_key[0]];
  auto key = single_key_bytes(*key_, key_column, params, scratch.key);
  if (!key) return std::unexpected(key.error());
  if (!*key) return run.general();
  if (counters_) {
    auto written = update_counters(*write, *table, *counters_, scratch.key, scratch);
    if (!written) return std::unexpected(written.error());
    if (*written) mark_table_rewritten(run.catalog, table->name);
    return ExecutionResult::rows_affected(*written ? 1 : 0);
  }
  // The SET values are the statement's own; everything else was fixed at compile time
  // for this catalog generation.
  std::vector<ResolvedSet> sets = sets_;
  if (sets.size() != update->assignments.size()) {
    return std::unexpected(SqlError::plan("compiled SET list does not match (internal error)"));
  }
  for (std::size_t i = 0; i < sets.size(); ++i) sets[i].value = &update->assignments[i].second;
  auto written = update_by_exact_key(*write, *table, columns_, sets, scratch.key, scratch);
  if (!written) return std::unexpected(written.error());
  if (*written) mark_table_rewritten(run.catalog, table->name);
  return ExecutionResult::rows_affected(*written ? 1 : 0);
}

std::shared_ptr<const CompiledDelete> CompiledDelete::compile(const Catalog& catalog,
                                                              const DeleteStmt& del) {
  auto compiled = std::make_shared<CompiledDelete>();
  const Expr* where = del.where_clause ? &*del.where_clause : nullptr;
  auto target = resolve_mutation_target(catalog, del.table);
  if (!target || !target->table->indexes.empty() || del.returning) return compiled;
  if (needs_foreign_key_work(catalog, *target->table, true)) return compiled;
  if (catalog.triggers.contains(target->table->name)) return compiled;
  if (where == nullptr || contains_subquery(*where)) return compiled;
  compiled->key_ = match_pk_equality(where, *target->table);
  if (!compiled->key_) compiled->range_ = collect_pk_range(where, *target->table);
  return compiled;
}

SqlResult<ExecutionResult> CompiledDelete::execute(const Statement& statement,
                                                   std::span<const Value> params,
                                                   const CompiledRun& run) const {
  const auto* del = statement.get_if<DeleteStmt>();
  if (del == nullptr) {
    return std::unexpected(SqlError::unsupported("CompiledDelete received non-DELETE statement"));
  }
  txn::WriteTxn* write = run.from.write_transaction();
  if (write == nullptr) return std::unexpected(refused_read_only_mutation());
  if (!has_fast_plan()) return run.general();
  const TableSchema* table = get_table_ci(run.catalog, del->table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(del->table));
  ScratchLease lease;
  CompiledWriteScratch& scratch = lease.get();
  const ColumnSchema& key_column = table->columns[table->primary_key[0]];
  SqlResult<std::uint64_t> removed;
  if (key_) {
    auto key = single_key_bytes(*key_, key_column, params, scratch.key);
    if (!key) return std::unexpected(key.error());
    if (!*key) return run.general();
    auto gone = txn::table_delete(*write, table->name, scratch.key);
    if (!gone) return std::unexpected(storage(gone.error()));
    removed = *gone ? 1 : 0;
  } else {
    auto range = convert_key_range(*range_, key_column, params);
    if (!range) return std::unexpected(range.error());
    if (!*range) return run.general();
    removed = delete_key_range(*write, *table, **range, scratch);
  }
  if (removed && *removed > 0) mark_table_rewritten(run.catalog, table->name);
  return counted(std::move(removed));
}

}  // namespace keldorn::sql
