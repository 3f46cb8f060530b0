/*
 * Deletes rows addressed by primary key without the general executor. Compilation reads the
 * catalog once and records one key, a key range, or neither; execution turns what was recorded
 * into key bytes with the run's parameters. Each fallback to run.general() is taken before any row
 * is deleted, so the general executor starts from unchanged storage. The key, row and value
 * buffers come from one leased scratch object per run, and a run that removed rows marks its table
 * as rewritten afterwards.
 */
#include "keldorn-sql/executor/dml/compiled_dml.h"

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/dml/compiled_write_scratch.h"
#include "keldorn-sql/executor/dml/update_direct.h"
#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/nan_key_walks.h"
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
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlResult<ExecutionResult> counted(SqlResult<std::uint64_t> count) {
  if (!count) return std::unexpected(std::move(count.error()));
  return ExecutionResult::rows_affected(*count);
}

// The key bytes of a single-key value into `out`; false when the value cannot address
// a key of the column's type.
SqlResult<bool> single_key_bytes(const KeyOperand& operand, DataType key_type,
                                 std::span<const Value> params, std::vector<std::uint8_t>& out) {
  // An integer addressing an INTEGER key is its own key constant: encoded as it stands,
  // without a copy of the value or the conversion.
  if (key_type.tag == ValueTag::Integer) {
    const auto* literal = std::get_if<Value>(&operand);
    const auto* n = std::get_if<std::uint64_t>(&operand);
    // A parameter operand counts from one: $1 reads params[0], and with two parameters $2 reads
    // params[1]. Zero or a number past the end leaves `given` null, and the longer path below
    // deals with it.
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
  auto converted = coerce_key_constant(key_type, BinaryOperator::Eq, *value);
  // A value that does not convert is an answer, not an error: the caller hands the statement to
  // the general executor.
  if (!converted) return false;
  out.clear();
  encode_key_value(converted->value, out);
  // The limit applies to the encoded bytes, so it can be checked only after encoding; a key of
  // exactly kMaxKeyBytes passes.
  if (out.size() > kMaxKeyBytes) {
    return std::unexpected(SqlError::key_too_large(out.size(), kMaxKeyBytes));
  }
  return true;
}

// The keys of the range, collected without decoding a row, then deleted in key order.
SqlResult<std::uint64_t> delete_key_range(txn::WriteTxn& txn, const TableSchema& table,
                                          const ConvertedRange& range,
                                          CompiledWriteScratch& scratch) {
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  // The visitor can answer the scan only in the scan's own terms, so an SqlError raised inside it
  // is kept here and fetched once the walk has ended.
  VisitorFailure failure;
  auto collect_range_key = [&](std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t>) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) return failure.fail(SqlError::storage(StorageError::interrupted()));
    // Decoding the first key value is enough, because a plan exists only for a one-column primary
    // key.
    auto first = decode_key_value(key);
    if (!first) return failure.fail(std::move(first.error()));
    // 0 means inside the bounds and 2 means past their end, which stops the walk; any other place
    // is skipped and the walk goes on.
    int place = classify_key_against_bounds(first->value, range.bounds);
    if (place == 2) return false;
    // The key is copied, since the span belongs to the scan and the deletes run after it.
    if (place == 0) scratch.pending_keys.emplace_back(key.begin(), key.end());
    return true;
  };
  auto walked = txn::table_scan_from(txn, table.name, range.start_key, collect_range_key);
  if (!walked) return std::unexpected(failure.error_of(walked.error()));
  std::uint64_t removed = 0;
  // Deleting starts only when the walk is over, so the tree does not change under the scan. If a
  // delete fails, the error replaces the count, although earlier keys are already gone within this
  // transaction.
  for (const auto& key : scratch.pending_keys) {
    auto gone = txn::table_delete(txn, table.name, key);
    if (!gone) return std::unexpected(SqlError::storage(gone.error()));
    if (*gone) ++removed;
  }
  return removed;
}

}  // namespace

SqlError refused_read_only_mutation() {
  return SqlError::unsupported("cannot execute mutating statement inside a read-only transaction");
}

std::optional<ReturningPlan> plan_compiled_delete(const DeleteStmt& del, const TableSchema& table,
                                                  bool single_key) {
  if (!del.returning || !single_key) return std::nullopt;
  return plan_returning(table, *del.returning, {});
}

// Starts from an object without a plan and returns it at the first condition that fails. Such an
// object is valid: has_fast_plan() is false and execute uses the general executor.
std::shared_ptr<const CompiledDelete> CompiledDelete::compile(const Catalog& catalog,
                                                              const DeleteStmt& del) {
  auto compiled = std::make_shared<CompiledDelete>();
  const Expr* where = del.where_clause ? &*del.where_clause : nullptr;
  compiled->is_view_ = get_view(catalog, base::ascii_lower(del.table)) != nullptr;
  compiled->where_has_subquery_ = where != nullptr && contains_subquery(*where);
  if (compiled->is_view_ || compiled->where_has_subquery_ || where == nullptr) return compiled;
  auto target = resolve_mutation_target(catalog, del.table);
  // An unresolved target is not reported here; the run meets the same name and reports it.
  if (!target || !target->table->indexes.empty()) return compiled;
  const TableSchema& table = *target->table;
  if (needs_foreign_key_work(catalog, table, true)) return compiled;
  if (catalog.triggers.contains(table.name) || has_real_primary_key(table)) return compiled;
  auto key = match_pk_equality(where, table);
  // Settled before key_ is assigned: a RETURNING list that cannot be projected must leave both
  // key_ and range_ empty, or has_fast_plan() would claim a plan.
  if (del.returning) {
    compiled->returning_ = plan_compiled_delete(del, table, key.has_value());
    if (!compiled->returning_) return compiled;
  }
  compiled->key_ = std::move(key);
  // A range is sought only without an equality, so at most one of key_ and range_ is set.
  if (!compiled->key_) compiled->range_ = collect_pk_range(where, table);
  compiled->column_count_ = table.columns.size();
  // A position among the table's columns: for columns (a, b) with primary key b, primary_key is
  // {1} and key_column_ becomes 1.
  compiled->key_column_ = table.primary_key.empty() ? 0 : table.primary_key[0];
  if (!table.primary_key.empty())
    compiled->key_type_ = table.columns[compiled->key_column_].data_type;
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
  // Checked ahead of the plan, so a read-only transaction gets the same refusal whether or not the
  // statement has a fast plan.
  if (write == nullptr) return std::unexpected(refused_read_only_mutation());
  if (!has_fast_plan() || is_view_ || where_has_subquery_) return run.general();
  if (del->returning && !returning_) return run.general();
  // The compiled object keeps no table schema, so the name is looked up again in the catalog of
  // this run.
  const TableSchema* table = get_table_ci(run.catalog, del->table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(del->table));
  ScratchLease lease;
  CompiledWriteScratch& scratch = lease.get();
  // Indexing primary_key is valid only past the has_fast_plan() check above, since a plan implies
  // a key column.
  const ColumnSchema& key_column = table->columns[table->primary_key[0]];
  SqlResult<std::uint64_t> removed;
  if (key_) {
    auto key = single_key_bytes(*key_, key_type_, params, scratch.key);
    if (!key) return std::unexpected(key.error());
    if (!*key) return run.general();
    if (returning_) {
      auto returned = delete_returning(*write, *table, scratch);
      // No returned row means the key was absent and nothing was deleted, so the table is not
      // marked.
      if (returned && !std::get<QueryResult>(returned->node).rows.empty()) {
        mark_table_rewritten(run.catalog, table->name);
      }
      return returned;
    }
    auto gone = txn::table_delete(*write, table->name, scratch.key);
    if (!gone) return std::unexpected(SqlError::storage(gone.error()));
    removed = *gone ? 1 : 0;
  } else {
    auto range = convert_key_range(*range_, key_column, params);
    if (!range) return std::unexpected(range.error());
    if (!*range) return run.general();
    removed = delete_key_range(*write, *table, **range, scratch);
  }
  // A failed run or one that removed nothing leaves the table unmarked.
  if (removed && *removed > 0) mark_table_rewritten(run.catalog, table->name);
  return counted(std::move(removed));
}

// Reads the row, projects it and only then deletes it. Each decoding step that can fail comes
// before the delete, so such a failure leaves the row stored.
SqlResult<ExecutionResult> CompiledDelete::delete_returning(txn::WriteTxn& txn,
                                                            const TableSchema& table,
                                                            CompiledWriteScratch& scratch) const {
  auto stored = txn::table_get(txn, table.name, scratch.key);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  if (!*stored) return ExecutionResult::query(no_returned_rows(*returning_));
  std::span<const std::uint8_t> row = **stored;
  // A row stored before later ADD COLUMNs reads the added columns' DEFAULTs.
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  auto widened = widen_short_row(table, scratch.key, row, context, scratch.row_b);
  if (!widened) return std::unexpected(std::move(widened.error()));
  if (*widened) row = scratch.row_b;
  // One slot per column, all null; the key's slot is filled from the key bytes, and the columns
  // RETURNING needs from the row. The other columns stay null because the projection does not read
  // them.
  scratch.values.assign(column_count_, Value::null());
  auto key_value = decode_key_value(scratch.key);
  if (!key_value) return std::unexpected(std::move(key_value.error()));
  scratch.values[key_column_] = std::move(key_value->value);
  if (auto loaded = load_dependencies(row, returning_->decode, scratch.values); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  // The projection is finished while the row's bytes are still in place, as `row` may point into
  // storage.
  QueryResult returned = returning_row(*returning_, scratch.values);
  auto gone = txn::table_delete(txn, table.name, scratch.key);
  if (!gone) return std::unexpected(SqlError::storage(gone.error()));
  return ExecutionResult::query(std::move(returned));
}

}  // namespace keldorn::sql
