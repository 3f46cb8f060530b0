/*
 * Runs UPDATE from a plan built once, changing encoded rows without decoding them whole where it
 * can. Compilation leaves the plan out for statements it does not cover, and those runs go to the
 * general executor. Otherwise a run picks the narrowest way that fits: one key, an exact range
 * inside the leaf pages, an exact lookup, or rows collected first and written last. These ways
 * share one scratch object: the key columns go into its value vector and its row handle is bound
 * to the bytes before rewrite_row is called. A run that changed rows marks the table as rewritten.
 */
#include "keldorn-sql/executor/dml/compiled_update.h"

#include <algorithm>
#include <array>

#include "keldorn-base/ascii.h"
#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/eval/statement_context.h"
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
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_update.h"

namespace keldorn::sql {

namespace {

// Whether the expression's value depends on nothing but its inputs and parameters.
bool clock_free_expr(const Expr& expr) {
  // Each ordinary node overwrites `free`, so the verdict relies on the walk ending at the first
  // node for which the visitor answers false. A node for which nondeterminism_of gives no result
  // counts as not free.
  bool free = true;
  visit_expr_tree(expr, [&](const Expr& node) {
    if (is_subquery_node(node) || node.get_if<Expr::WindowFunction>() != nullptr) {
      free = false;
      return false;
    }
    auto use = nondeterminism_of(node);
    free = use && use->kind == NondeterministicUse::Kind::None;
    return free;
  });
  return free;
}

// The returned columns the value vector holds with their new values after the rewrite:
// the single SET target, the generated columns, and the values the SET list reads
// that no item assigns.
std::optional<ReturningPlan> plan_compiled_update_returning(const UpdateStmt& update,
                                                            const TableSchema& table,
                                                            const UpdatePlan& plan) {
  // Columns in `held` are projected straight from the value vector. With two or more SET targets
  // the vector still has their old values after rewrite_row, so they are left out here and have to
  // be decoded from the new row.
  std::vector<std::size_t> held;
  if (plan.assignments.size() == 1) held.push_back(plan.assignments[0].target_position);
  for (const GeneratedColumnPlan& generated : plan.generated) held.push_back(generated.position);
  for (const ColumnDependency& dependency : plan.set_dependencies) {
    bool assigned = std::ranges::any_of(plan.assignments, [&](const AssignmentPlan& a) {
      return a.target_position == dependency.position;
    });
    if (!assigned) held.push_back(dependency.position);
  }
  return plan_returning(table, *update.returning, held);
}

// Declared ahead because plan_update calls it, while its definition stands beside the runner whose
// conditions it checks.
bool integer_programs(const UpdatePlan& plan);

bool has_not_null_virtual_column(const TableSchema& table) {
  return std::ranges::any_of(table.columns, [](const ColumnSchema& column) {
    return column.is_virtual() && !column.nullable;
  });
}

// Gathers what rewrite_row needs: the stored cell of each target, the columns that the SET values
// and generated expressions read, and the key. There is no plan when a target has no stored cell
// or a dependency cannot be planned.
std::optional<UpdatePlan> plan_update(const UpdateStmt& update, const TableSchema& table,
                                      std::span<const ResolvedSet> sets) {
  UpdatePlan plan;
  std::vector<std::size_t> assigned;
  std::vector<const Expr*> values;
  for (const ResolvedSet& set : sets) {
    auto cell = stored_cell_of(table, set.column);
    if (!cell) return std::nullopt;
    plan.assignments.push_back(
        AssignmentPlan{set.program, *set.value, table.columns[set.column], set.column, *cell});
    assigned.push_back(set.column);
    values.push_back(set.value);
  }
  auto set_dependencies = plan_dependencies(table, values, assigned);
  auto generated = plan_generated_columns(table);
  if (!set_dependencies || !generated) return std::nullopt;
  std::vector<const Expr*> generated_exprs;
  for (const GeneratedColumnPlan& column : *generated) generated_exprs.push_back(&*column.expr);
  // A single SET target's new value is in the value vector before the generated columns
  // are computed; several are read back from the rewritten row.
  std::vector<std::size_t> single;
  if (sets.size() == 1) single.push_back(sets[0].column);
  auto generated_dependencies = plan_dependencies(table, generated_exprs, single);
  if (!generated_dependencies) return std::nullopt;
  plan.set_dependencies = std::move(*set_dependencies);
  plan.generated = std::move(*generated);
  plan.generated_dependencies = std::move(*generated_dependencies);
  plan.key_columns = table.key_columns;
  plan.column_map = build_column_map(table.columns);
  const Expr* where = update.where_clause ? &*update.where_clause : nullptr;
  plan.key = match_pk_equality(where, table);
  plan.key_column_count = table.key_columns.size();
  plan.column_count = table.columns.size();
  plan.clock_free = statement_is_clock_free(update, table);
  // True for a key of one INTEGER column only. put_key_values then takes the direct integer
  // decoder, and execute uses an INTEGER key value without converting it.
  plan.key_is_integer = table.primary_key.size() == 1 &&
                        table.columns[table.primary_key[0]].data_type.tag == ValueTag::Integer;
  plan.strict = table.strict;
  // Has to follow the filling of `assignments` and `generated`, which it examines; on an empty
  // plan it would answer true.
  plan.integer_programs = integer_programs(plan);
  if (update.returning) {
    if (!plan.key) return plan;  // RETURNING is served by the single-key way only
    // This may give nothing; execute then finds a RETURNING clause without a plan and uses the
    // general executor.
    plan.returning = plan_compiled_update_returning(update, table, plan);
  }
  return plan;
}

// The INTEGER of a key of one INTEGER column.
SqlResult<Value> decode_integer_pk(std::span<const std::uint8_t> key) {
  auto decoded = read_integer_key_value(key);
  if (!decoded) return std::unexpected(SqlError::invalid_value("not an integer key"));
  return std::move(decoded->value);
}

// The key columns' values from the stored key into the value vector.
SqlResult<void> put_key_values(const UpdatePlan& plan, std::span<const std::uint8_t> key,
                               std::vector<Value>& values) {
  // The key columns are taken from the entry's key, not from the row bytes, so that SET and
  // generated expressions which read them find them in the vector.
  if (plan.key_is_integer) {
    auto decoded = decode_integer_pk(key);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    values[plan.key_columns[0]] = std::move(*decoded);
    return {};
  }
  auto decoded = decode_key_values(key, plan.key_column_count);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The order of the key need not be the order of the table. With key_columns {2, 0} the first
  // decoded value goes to values[2] and the second to values[0].
  for (std::size_t i = 0; i < plan.key_column_count; ++i) {
    values[plan.key_columns[i]] = std::move(decoded->values[i]);
  }
  return {};
}

// The new value of one assignment over the old values.
SqlResult<Value> assigned_value(const AssignmentPlan& assignment, const UpdatePlan& plan,
                                std::span<const Value> values, const buffer::CancelFlag* cancel) {
  // Gives an error, a value, or nothing, and nothing sends the expression to the evaluator. The
  // program starts from the target's old value, so rewrite_row has to load that value beforehand.
  auto fast = run_fast_assignment(assignment.program, values[assignment.target_position],
                                  thread_parameters());
  if (!fast) return std::unexpected(std::move(fast.error()));
  if (*fast) return std::move(**fast);
  // The evaluator reads columns from the value vector, where only key columns, targets and planned
  // dependencies are filled for this row. A column missing from the dependencies would yield an
  // unset value or one left by an earlier row.
  EvalContext context;
  context.columns = &plan.column_map;
  context.row = values;
  context.cancel = cancel;
  return eval_expr(assignment.value, context);
}

// Sizes the fixed arrays of run_integer_programs, which indexes them by assignment without a
// bounds test. The refusal of longer SET lists in integer_programs is what keeps those indexes in
// range.
constexpr std::size_t kMaxIntegerPrograms = 8;

// The plan's integer programs run over their INTEGER cells and stored where the cells
// lie; false, with nothing written, when a cell or a parameter is not an INTEGER.
SqlResult<bool> run_integer_programs(const UpdatePlan& plan, EncodedRowHandle& row,
                                     std::vector<Value>& values) {
  const std::span<const Value> params = thread_parameters();
  // Two passes: results and offsets are gathered first, and bytes change only once every
  // assignment has succeeded. For SET a = a + 1, b = b + 1 over a = 5 and b NULL, the first item
  // computes 6, the second answers false, and the row still holds 5 when the general rewrite
  // starts.
  std::array<std::size_t, kMaxIntegerPrograms> at{};
  std::array<std::int64_t, kMaxIntegerPrograms> result{};
  const std::span<std::uint8_t> bytes = row.bytes();
  for (std::size_t i = 0; i < plan.assignments.size(); ++i) {
    const AssignmentPlan& assignment = plan.assignments[i];
    // A row the walk cannot read is left to the checked readers of the general rewrite.
    auto cell = find_cell(bytes, assignment.target_cell);
    // The size test matters as much as the tag, because exactly eight bytes are loaded here and
    // stored back later.
    if (!cell || cell->tag != cell_tag::kInteger || cell->payload_size != sizeof(std::int64_t)) {
      return false;
    }
    const auto old = base::load_le<std::int64_t>(bytes.data() + cell->payload_start);
    auto moved = run_integer_program(assignment.program, old, params);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (!*moved) return false;
    at[i] = cell->payload_start;
    result[i] = **moved;
  }
  for (std::size_t i = 0; i < plan.assignments.size(); ++i) {
    base::store_le<std::int64_t>(bytes.data() + at[i], result[i]);
  }
  // A single target counts as held in the vector for RETURNING, so its new value must be put
  // there. Several targets are decoded from the row instead, and the vector is left alone.
  if (plan.assignments.size() == 1) {
    values[plan.assignments[0].target_position] = Value::integer(result[0]);
  }
  return true;
}

// Decides at compile time whether run_integer_programs may be tried. Generated columns rule it out
// because rewrite_row returns right after a successful run, before they would be recomputed. An
// INTEGER column can still hold a NULL cell, so the runner tests each cell again.
bool integer_programs(const UpdatePlan& plan) {
  if (!plan.generated.empty() || plan.assignments.size() > kMaxIntegerPrograms) return false;
  for (std::size_t i = 0; i < plan.assignments.size(); ++i) {
    const AssignmentPlan& assignment = plan.assignments[i];
    if (assignment.program.kind == 0 || assignment.target.data_type.tag != ValueTag::Integer) {
      return false;
    }
    // A column assigned twice has its second value computed over the old cell too.
    for (std::size_t j = 0; j < i; ++j) {
      if (plan.assignments[j].target_position == assignment.target_position) return false;
    }
  }
  return true;
}

RowContext row_context(const buffer::CancelFlag* cancel) {
  return RowContext{&row_expression_evaluator(), cancel};
}

// The owned row in `scratch.row_a` completed to the table's width when it is short.
SqlResult<void> widen_owned_row(const TableSchema& table, std::span<const std::uint8_t> key,
                                std::vector<std::uint8_t>& row, CompiledWriteScratch& scratch,
                                const buffer::CancelFlag* cancel) {
  // Most rows hold every slot: answered from the header without a call.
  if (row.size() >= 2 &&
      (base::load_le<std::uint16_t>(row.data()) & 0x7FFF) >= table.physical_column_count()) {
    // The low 15 bits of the little-endian header are the slot count. Bytes 05 80 read as 0x8005
    // and mask to 5, enough for a table of five physical columns. A row of fewer than two bytes
    // goes on to widen_short_row.
    return {};
  }
  auto widened = widen_short_row(table, key, row, row_context(cancel), scratch.row_b);
  if (!widened) return std::unexpected(std::move(widened.error()));
  // The completed row was built in row_b, and the swap hands it to the caller's vector without
  // copying the bytes. `row` must therefore not be row_b itself.
  if (*widened) row.swap(scratch.row_b);
  return {};
}

// Called after the rewrite, since a new value may be longer than the old one. A row of exactly
// kMaxRowBytes passes.
SqlResult<void> check_row_size(std::span<const std::uint8_t> row) {
  if (row.size() > kMaxRowBytes) {
    return std::unexpected(SqlError::row_too_large(row.size(), kMaxRowBytes));
  }
  return {};
}

// The single-key way's step for the row found: rewritten in its buffer, and with a
// RETURNING plan the new row's projection into `returned`.
SqlResult<void> rewrite_by_key_value(const UpdatePlan& plan, const TableSchema& table,
                                     std::span<const std::uint8_t> key,
                                     std::vector<std::uint8_t>& row, const Value& key_value,
                                     CompiledWriteScratch& scratch,
                                     const buffer::CancelFlag* cancel,
                                     std::optional<QueryResult>& returned) {
  // Widening comes before the handle is bound, because it may swap in another buffer, and before
  // the rewrite, because a target cell may lie beyond the slots of a short row.
  if (auto widened = widen_owned_row(table, key, row, scratch, cancel); !widened) return widened;
  // The key value is already known from the WHERE clause, so the stored key need not be decoded.
  scratch.values[plan.key_columns[0]] = key_value;
  scratch.row.in_buffer(row);
  if (auto rewritten = rewrite_row(plan, table, scratch, cancel); !rewritten) return rewritten;
  if (auto sized = check_row_size(row); !sized) return sized;
  if (!plan.returning) return {};
  // Columns that the vector does not hold are decoded from the finished row, so RETURNING shows
  // the values after the update.
  if (auto loaded = load_dependencies(row, plan.returning->decode, scratch.values); !loaded) {
    return loaded;
  }
  returned = returning_row(*plan.returning, scratch.values);
  return {};
}

// The single-key way: the row under the key read, rewritten and written back in one
// read-modify-write.
SqlResult<ExecutionResult> update_by_key_value(txn::WriteTxn& txn, const TableSchema& table,
                                               const Value& key_value, const UpdatePlan& plan,
                                               CompiledWriteScratch& scratch) {
  scratch.key.clear();
  encode_key_value(key_value, scratch.key);
  // The limit applies to the encoded key, and it is tested before the table is touched.
  if (scratch.key.size() > kMaxKeyBytes) {
    return std::unexpected(SqlError::key_too_large(scratch.key.size(), kMaxKeyBytes));
  }
  // Keeps the SqlError raised inside the storage callback; error_of brings it back once the
  // storage call has returned an error of its own.
  VisitorFailure failure;
  std::optional<QueryResult> returned;
  auto rewrite = [&](std::vector<std::uint8_t>& value) -> txn::VisitorAnswer<void> {
    auto done = rewrite_by_key_value(plan, table, scratch.key, value, key_value, scratch,
                                     txn.cancel.get(), returned);
    if (!done) return failure.fail(std::move(done.error()));
    return {};
  };
  auto written = txn::table_update_with(txn, table.name, scratch.key, scratch.row_a, rewrite);
  if (!written) return std::unexpected(failure.error_of(written.error()));
  // `*written` says whether the key was found. With RETURNING a missing row leaves `returned`
  // empty, and the answer is a result without rows instead of a count.
  if (!plan.returning) return ExecutionResult::rows_affected(*written ? 1 : 0);
  return ExecutionResult::query(returned ? std::move(*returned)
                                         : no_returned_rows(*plan.returning));
}

// Decodes the key columns from the encoded key, which also serves keys of several columns. It has
// no RETURNING step because execute sends such statements elsewhere before this way is reached.
SqlResult<void> rewrite_by_exact_key(const UpdatePlan& plan, const TableSchema& table,
                                     std::span<const std::uint8_t> key,
                                     std::vector<std::uint8_t>& row, CompiledWriteScratch& scratch,
                                     const buffer::CancelFlag* cancel) {
  if (auto widened = widen_owned_row(table, key, row, scratch, cancel); !widened) return widened;
  if (auto put = put_key_values(plan, key, scratch.values); !put) return put;
  scratch.row.in_buffer(row);
  if (auto rewritten = rewrite_row(plan, table, scratch, cancel); !rewritten) return rewritten;
  return check_row_size(row);
}

// The exact-lookup way; whether the row was there.
SqlResult<bool> update_by_exact_key(txn::WriteTxn& txn, const TableSchema& table,
                                    const UpdatePlan& plan, CompiledWriteScratch& scratch) {
  VisitorFailure failure;
  auto rewrite = [&](std::vector<std::uint8_t>& value) -> txn::VisitorAnswer<void> {
    auto done = rewrite_by_exact_key(plan, table, scratch.key, value, scratch, txn.cancel.get());
    if (!done) return failure.fail(std::move(done.error()));
    return {};
  };
  auto written = txn::table_update_with(txn, table.name, scratch.key, scratch.row_a, rewrite);
  if (!written) return std::unexpected(failure.error_of(written.error()));
  return *written;
}

// A cell the in-place way may rewrite where it lies: NULL in a nullable column, or a
// value of its column's own fixed-width type.
SqlResult<bool> cell_keeps_width(RowCellCursor& cursor, std::span<const std::uint8_t> row,
                                 std::size_t cell, const ColumnSchema& column) {
  auto ref = read_cell_ref(cursor, row, cell);
  if (!ref) return std::unexpected(std::move(ref.error()));
  if (ref->null) return column.nullable;
  // A variable-width value could need a different number of bytes than its cell has, so it fails
  // even when the tags agree. The tag is compared too, because a cell may hold another kind than
  // its column declares.
  return fixed_width_type(column.data_type.tag) && ref->tag == cell_tag_of(column.data_type.tag);
}

SqlResult<bool> row_rewrites_in_page(const UpdatePlan& plan, RowCellCursor& cursor,
                                     std::span<const std::uint8_t> row) {
  for (const AssignmentPlan& assignment : plan.assignments) {
    auto keeps = cell_keeps_width(cursor, row, assignment.target_cell, assignment.target);
    if (!keeps || !*keeps) return keeps;
  }
  // Generated cells have to pass as well, since rewrite_row recomputes them in the same page
  // bytes.
  for (const GeneratedColumnPlan& generated : plan.generated) {
    auto keeps = cell_keeps_width(cursor, row, generated.cell, generated.column);
    if (!keeps || !*keeps) return keeps;
  }
  return true;
}

// The in-place range way: every row of the range rewritten inside its leaf while the
// walk visits it; a row that cannot be (short, or a cell of another kind) is rewritten
// in a copy and written after the walk.
SqlResult<std::uint64_t> update_range_in_place(txn::WriteTxn& txn, const TableSchema& table,
                                               const UpdatePlan& plan,
                                               const ScanPlan::PkRange& range,
                                               CompiledWriteScratch& scratch) {
  const buffer::CancelFlag* cancel = txn.cancel.get();
  VisitorFailure failure;
  auto rewrite_range_entry =
      [&](std::span<const std::uint8_t> key,
          std::span<std::uint8_t> value) -> txn::VisitorAnswer<txn::UpdateVerdict> {
    auto step = [&]() -> SqlResult<txn::UpdateVerdict> {
      auto first = decode_key_value(key);
      if (!first) return std::unexpected(std::move(first.error()));
      // The first key column decides: 2 ends the walk, 1 skips the row and 0 goes on. For id > 10
      // AND id < 20, key 10 is skipped, 11 to 19 are rewritten and 20 stops the walk.
      int place = classify_key_against_bounds(first->value, range.bounds);
      if (place == 2) return txn::UpdateVerdict::Stop;
      if (place == 1) return txn::UpdateVerdict::Keep;
      if (auto put = put_key_values(plan, key, scratch.values); !put) {
        return std::unexpected(std::move(put.error()));
      }
      // Bound to the page at this point so that the cursor can examine the cells. No byte is
      // written until both tests below have allowed it.
      scratch.row.in_page(value);
      auto in_page = row_rewrites_in_page(plan, scratch.row.cursor(), value);
      if (!in_page) return std::unexpected(std::move(in_page.error()));
      auto widened = widen_short_row(table, key, value, row_context(cancel), scratch.row_a);
      if (!widened) return std::unexpected(std::move(widened.error()));
      // A short row would grow when completed, so it has to leave the page even if its target
      // cells could be rewritten where they lie.
      if (*in_page && !*widened) {
        if (auto rewritten = rewrite_row(plan, table, scratch, cancel); !rewritten) {
          return std::unexpected(std::move(rewritten.error()));
        }
        return txn::UpdateVerdict::Changed;
      }
      // The list is used after the walk, so the pair owns copies of its key and value instead of
      // spans into the leaf.
      txn::BatchPair deferred{std::vector<std::uint8_t>(key.begin(), key.end()), {}};
      if (*widened) {
        deferred.value.swap(scratch.row_a);
      } else {
        deferred.value.assign(value.begin(), value.end());
      }
      // Without this rebinding the handle would still point at the page, and the rewrite would
      // change the leaf instead of the copy.
      scratch.row.in_buffer(deferred.value);
      if (auto rewritten = rewrite_row(plan, table, scratch, cancel); !rewritten) {
        return std::unexpected(std::move(rewritten.error()));
      }
      if (auto sized = check_row_size(deferred.value); !sized) {
        return std::unexpected(std::move(sized.error()));
      }
      scratch.update_list.push_back(std::move(deferred));
      // The page bytes are unchanged, so the walk is told to keep them; the row is counted through
      // the list.
      return txn::UpdateVerdict::Keep;
    };
    auto verdict = step();
    if (!verdict) return failure.fail(std::move(verdict.error()));
    return *verdict;
  };
  auto changed = txn::update_value(txn, table.name, range.start_key, rewrite_range_entry);
  if (!changed) return std::unexpected(failure.error_of(changed.error()));
  if (scratch.update_list.empty()) return *changed;
  auto later = txn::update_rows(txn, table.name, scratch.update_list);
  if (!later) return std::unexpected(SqlError::storage(later.error()));
  // The two groups do not overlap. If 3 of 100 rows in the range were deferred, this is 97 + 3.
  return *changed + scratch.update_list.size();
}

// Every entry of the table, or those of the range, copied onto the pending list.
SqlResult<void> collect_key_range(txn::WriteTxn& txn, const TableSchema& table,
                                  const ScanPlan::PkRange* range, CompiledWriteScratch& scratch) {
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  VisitorFailure failure;
  auto collect_entry = [&](std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) return failure.fail(SqlError::storage(StorageError::interrupted()));
    scratch.pending.add(key, value);
    return true;
  };
  // Dereferences `range`, so it may be handed to the walk only when a range was given. The
  // whole-table walk uses collect_entry directly.
  auto collect_range_entry = [&](std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    auto first = decode_key_value(key);
    if (!first) return failure.fail(std::move(first.error()));
    int place = classify_key_against_bounds(first->value, range->bounds);
    if (place == 2) return false;
    if (place == 0) return collect_entry(key, value);
    // An entry outside the bounds does not pass through collect_entry, so cancellation is tested
    // here for it.
    if (txn.cancelled()) return failure.fail(SqlError::storage(StorageError::interrupted()));
    return true;
  };
  auto walked = range == nullptr
                    ? txn::table_scan_from(txn, table.name, {}, collect_entry)
                    : txn::table_scan_from(txn, table.name, range->start_key, collect_range_entry);
  if (!walked) return std::unexpected(failure.error_of(walked.error()));
  return {};
}

SqlResult<void> collect_table_entries(txn::WriteTxn& txn, const TableSchema& table,
                                      CompiledWriteScratch& scratch) {
  return collect_key_range(txn, table, nullptr, scratch);
}

// The collected ways: every pending row rewritten (those the WHERE keeps, when the plan
// does not say all it says) before the first is written, so a failing row leaves the
// table as it was.
SqlResult<std::uint64_t> update_collected(txn::WriteTxn& txn, const TableSchema& table,
                                          const UpdatePlan& plan, const Expr* filter,
                                          CompiledWriteScratch& scratch) {
  const buffer::CancelFlag* cancel = txn.cancel.get();
  const RowContext context = row_context(cancel);
  std::vector<std::uint8_t>& row = scratch.row_a;
  // The collected entry stays as it was while `row` serves as a working copy that may grow.
  // Finished rows are added to `updated`, which is written once the loop has ended.
  for (std::size_t i = 0; i < scratch.pending.size(); ++i) {
    const std::span<const std::uint8_t> key = scratch.pending.key(i);
    const std::span<const std::uint8_t> stored = scratch.pending.value(i);
    row.assign(stored.begin(), stored.end());
    if (auto widened = widen_owned_row(table, key, row, scratch, cancel); !widened) {
      return std::unexpected(std::move(widened.error()));
    }
    if (filter != nullptr) {
      // The filter may read any column, so the complete old row is decoded for it. It goes into
      // old_values, apart from the vector that rewrite_row fills for its own use.
      if (auto decoded = decode_row_into(table, key, row, scratch.old_values, context); !decoded) {
        return std::unexpected(std::move(decoded.error()));
      }
      EvalContext over_row;
      over_row.columns = &plan.column_map;
      over_row.row = scratch.old_values;
      over_row.cancel = cancel;
      auto verdict = eval_expr(*filter, over_row);
      if (!verdict) return std::unexpected(std::move(verdict.error()));
      if (!where_keeps(*verdict)) continue;
    }
    if (auto put = put_key_values(plan, key, scratch.values); !put) {
      return std::unexpected(std::move(put.error()));
    }
    scratch.row.in_buffer(row);
    if (auto rewritten = rewrite_row(plan, table, scratch, cancel); !rewritten) {
      return std::unexpected(std::move(rewritten.error()));
    }
    if (auto sized = check_row_size(row); !sized) {
      return std::unexpected(std::move(sized.error()));
    }
    scratch.updated.add(key, row);
  }
  return scratch.updated.write(txn, table);
}

// With an exact plan the access path says everything the WHERE says, so update_collected needs no
// filter. A full scan, or any plan other than a lookup or range, answers false and keeps the
// filter.
bool exact_plan(const ScanPlan& plan) {
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) return lookup->exact;
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) return range->exact;
  return false;
}

// A nullable generated column could change between NULL and a value, and with that the width of
// its cell. Each generated column must therefore be NOT NULL and of a fixed-width type; a plan
// without any passes.
bool generated_fit_in_place(const UpdatePlan& plan) {
  return std::ranges::all_of(plan.generated, [](const GeneratedColumnPlan& generated) {
    return !generated.column.nullable && fixed_width_type(generated.column.data_type.tag);
  });
}

}  // namespace

SqlResult<Value> lookup_thread_parameter(std::uint64_t n) {
  const std::span<const Value> params = thread_parameters();
  // Parameters count from 1, so $1 is params[0]. Zero is refused along with numbers past the end,
  // because n - 1 would wrap around.
  if (n == 0 || n > params.size()) {
    return std::unexpected(SqlError::parameter_count_mismatch(n, params.size()));
  }
  return params[n - 1];
}

bool statement_is_clock_free(const UpdateStmt& update, const TableSchema& table) {
  for (const auto& [name, value] : update.assignments) {
    if (!clock_free_expr(value)) return false;
  }
  if (update.where_clause && !clock_free_expr(*update.where_clause)) return false;
  // Columns the statement does not assign count too: one default or generated expression anywhere
  // in the table that is not clock free makes the answer false.
  for (const ColumnSchema& column : table.columns) {
    if (column.default_expr && !clock_free_expr(*column.default_expr)) return false;
    if (column.generated_expr && !clock_free_expr(*column.generated_expr)) return false;
  }
  return true;
}

// Depends on the parameters of the current run, so execute asks again each time instead of keeping
// the answer in the plan. It judges the target columns; the cells themselves are judged row by row
// in row_rewrites_in_page.
bool assignments_fit_in_place(std::span<const AssignmentPlan> assignments) {
  const std::span<const Value> params = thread_parameters();
  return std::ranges::all_of(assignments, [&](const AssignmentPlan& assignment) {
    const ColumnSchema& target = assignment.target;
    if (target.default_expr) {
      const auto* literal = target.default_expr->get_if<Expr::Literal>();
      if (literal == nullptr) return false;
      // Only a literal default passes: NULL for a nullable column, otherwise a value of exactly
      // the column's type. On an INTEGER column 0 passes and a text literal does not.
      bool fits =
          literal->value.is_null() ? target.nullable : literal->value.tag() == target.data_type.tag;
      if (!fits) return false;
    }
    // A NOT NULL target needs a fixed-width type and nothing more. A nullable one must be INTEGER
    // and use one of the program kinds tested below.
    if (!target.nullable) return fixed_width_type(target.data_type.tag);
    if (target.data_type.tag != ValueTag::Integer) return false;
    const std::uint8_t kind = assignment.program.kind;
    if (kind >= 1 && kind <= 3) return true;
    if (kind < 5 || kind > 7) return false;
    // For these kinds the operand is a parameter number counted from 1. With parameters (Integer
    // 7, Text 'x'), operand 1 passes, 2 fails on its type, and 0 and 3 fail on their range.
    auto n = static_cast<std::uint64_t>(assignment.program.operand);
    return n != 0 && n <= params.size() && params[n - 1].tag() == ValueTag::Integer;
  });
}

// Expects `scratch.row` bound to the row and the key columns already in `scratch.values`. The
// caller tests the final size, and row_b serves as working space, so the bound row must not live
// there.
SqlResult<void> rewrite_row(const UpdatePlan& plan, const TableSchema& table,
                            CompiledWriteScratch& scratch, const buffer::CancelFlag* cancel) {
  EncodedRowHandle& row = scratch.row;
  std::vector<Value>& values = scratch.values;
  if (plan.integer_programs) {
    auto moved = run_integer_programs(plan, row, values);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (*moved) return {};
  }
  for (const AssignmentPlan& assignment : plan.assignments) {
    // The targets' old values are loaded before anything is computed, because a fast program
    // starts from them and other SET items may read them.
    auto old_value = read_cell_value(row, assignment.target_cell);
    if (!old_value) return std::unexpected(std::move(old_value.error()));
    values[assignment.target_position] = std::move(*old_value);
  }
  if (auto loaded = load_dependencies_by_cursor(row, plan.set_dependencies, values); !loaded) {
    return loaded;
  }
  // Every value is computed over the old row: with several items the value vector keeps
  // the old values while the cells change.
  const bool single = plan.assignments.size() == 1;
  // For SET a = b, b = a over a = 1 and b = 2, both items read the vector, which still says 1 and
  // 2, so the row ends as a = 2 and b = 1.
  for (const AssignmentPlan& assignment : plan.assignments) {
    auto value = assigned_value(assignment, plan, values, cancel);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = coerce_assigned_value(std::move(*value), assignment.target, plan.strict);
    if (!stored) return std::unexpected(std::move(stored.error()));
    bool write = true;
    if (stored->is_null()) {
      // A NULL assigned over a NULL cell writes nothing, so a NULL cell accepted for rewriting
      // inside a page stays exactly as it is.
      auto cell = read_cell_ref(row.cursor(), row.bytes(), assignment.target_cell);
      if (!cell) return std::unexpected(std::move(cell.error()));
      write = !cell->null;
    }
    if (write) {
      if (auto set = set_row_cell(row, assignment.target_cell, *stored, scratch.row_b); !set) {
        return set;
      }
    }
    // With one target no later item needs the old value, so the vector takes the new one for the
    // generated columns and RETURNING. Doing this with several targets would feed new values to
    // the items that follow.
    if (single) values[assignment.target_position] = std::move(*stored);
  }
  // Comes last, once the assigned cells are set, because generated values follow from the new row.
  return recompute_generated_columns(row, values, plan.generated, plan.generated_dependencies,
                                     table, row_context(cancel), scratch.row_b);
}

// An early return gives an object without a plan, not an error. An unknown table or an unusable
// SET list thus goes to the general executor when the statement runs.
std::shared_ptr<const CompiledUpdate> CompiledUpdate::compile(const Catalog& catalog,
                                                              const UpdateStmt& update) {
  auto compiled = std::make_shared<CompiledUpdate>();
  compiled->table_ = update.table;
  compiled->is_view_ = get_view(catalog, base::ascii_lower(update.table)) != nullptr;
  const Expr* where = update.where_clause ? &*update.where_clause : nullptr;
  compiled->has_subquery_ = where != nullptr && contains_subquery(*where);
  for (const auto& [name, value] : update.assignments) {
    compiled->has_subquery_ = compiled->has_subquery_ || contains_subquery(value);
  }
  if (compiled->is_view_ || compiled->has_subquery_) return compiled;
  auto target = resolve_mutation_target(catalog, update.table);
  if (!target) return compiled;
  const TableSchema& table = *target->table;
  // Dropped slots may still hold old cells the general rewrite clears; a NOT NULL
  // VIRTUAL column is proved on the new row, which only the general rewrite computes.
  if (!table.indexes.empty() || has_check_constraints(table) || !table.dropped_positions.empty() ||
      has_real_primary_key(table) || has_not_null_virtual_column(table)) {
    return compiled;
  }
  // Foreign keys on either side and triggers run only on the statement's own path.
  if (needs_foreign_key_work(catalog, table, false) || catalog.triggers.contains(table.name)) {
    return compiled;
  }
  auto sets = resolve_set_list(table, update.assignments);
  // The compiled ways write a row back under the key it was found by, so a statement that sets a
  // key column cannot be planned.
  if (!sets || sets_primary_key(table, *sets)) return compiled;
  compiled->plan_ = plan_update(update, table, *sets);
  return compiled;
}

SqlResult<ExecutionResult> CompiledUpdate::execute(const Statement& statement,
                                                   std::span<const Value>,
                                                   const CompiledRun& run) const {
  const auto* update = statement.get_if<UpdateStmt>();
  if (update == nullptr) {
    return std::unexpected(SqlError::unsupported("CompiledUpdate received non-UPDATE statement"));
  }
  txn::WriteTxn* write = run.from.write_transaction();
  if (write == nullptr) return std::unexpected(refused_read_only_mutation());
  ScratchLease lease;
  if (is_view_ || has_subquery_ || !plan_) return run.general();
  const UpdatePlan& plan = *plan_;
  const TableSchema* table = get_table_ci(run.catalog, update->table);
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(update->table));
  // RETURNING was asked for but not planned: the WHERE gave no single-key match, or the projection
  // could not be planned.
  if (update->returning && !plan.returning) return run.general();
  CompiledWriteScratch& scratch = lease.get();
  // The vector is reused between runs. Clearing it before resizing resets each slot, so no value
  // of an earlier statement can be read by an expression.
  scratch.values.clear();
  scratch.values.resize(plan.column_count);
  auto rewritten = [&](SqlResult<std::uint64_t> count) -> SqlResult<ExecutionResult> {
    if (!count) return std::unexpected(std::move(count.error()));
    // A run that changed no row leaves the table unmarked.
    if (*count > 0) mark_table_rewritten(run.catalog, table->name);
    return ExecutionResult::rows_affected(*count);
  };
  if (plan.key) {
    // The plan holds either the literal itself or a parameter number, which is looked up anew for
    // each run.
    const auto* literal = std::get_if<Value>(&*plan.key);
    SqlResult<Value> given = literal != nullptr
                                 ? SqlResult<Value>(*literal)
                                 : lookup_thread_parameter(std::get<std::uint64_t>(*plan.key));
    if (!given) return std::unexpected(std::move(given.error()));
    std::optional<Value> key_value;
    // An INTEGER given for an INTEGER key is used as it is; other values go through
    // coerce_key_constant. When that yields nothing, key_value stays empty and the run goes on to
    // the ways below.
    if (plan.key_is_integer && given->tag() == ValueTag::Integer) {
      key_value = std::move(*given);
    } else if (auto converted = coerce_key_constant(table->columns[table->primary_key[0]].data_type,
                                                    BinaryOperator::Eq, *given)) {
      key_value = std::move(converted->value);
    }
    if (key_value) {
      auto answered = update_by_key_value(*write, *table, *key_value, plan, scratch);
      if (!answered) return answered;
      // The answer is a count or, with RETURNING, a set of rows. Both forms are examined, because
      // a changed row has to mark the table either way.
      const auto* count = std::get_if<ExecutionResult::RowsAffected>(&answered->node);
      const auto* rows = std::get_if<QueryResult>(&answered->node);
      if ((count != nullptr && count->count > 0) || (rows != nullptr && !rows->rows.empty())) {
        mark_table_rewritten(run.catalog, table->name);
      }
      return answered;
    }
  }
  // The ways below report only a count, so a RETURNING statement whose key value could not be
  // converted leaves here.
  if (plan.returning) return run.general();
  const Expr* where = update->where_clause ? &*update->where_clause : nullptr;
  ScanPlan access =
      where == nullptr ? ScanPlan{ScanPlan::FullScan{}} : plan_table_access(*table, where, false);
  const auto* range = access.get_if<ScanPlan::PkRange>();
  // The range has to be exact because the in-place way evaluates no WHERE of its own.
  if (range != nullptr && range->exact && assignments_fit_in_place(plan.assignments) &&
      generated_fit_in_place(plan)) {
    return rewritten(update_range_in_place(*write, *table, plan, *range, scratch));
  }
  // This way applies no filter either. A lookup that is not exact matches none of the branches
  // from here on and ends in the general executor.
  if (const auto* lookup = access.get_if<ScanPlan::PkLookup>(); lookup && lookup->exact) {
    scratch.key.clear();
    encode_key_row(lookup->key_values, scratch.key);
    auto written = update_by_exact_key(*write, *table, plan, scratch);
    if (!written) return std::unexpected(std::move(written.error()));
    return rewritten(*written ? 1 : 0);
  }
  SqlResult<void> collected;
  if (access.is<ScanPlan::FullScan>()) {
    collected = collect_table_entries(*write, *table, scratch);
  } else if (range != nullptr) {
    collected = collect_key_range(*write, *table, range, scratch);
  } else {
    return run.general();
  }
  if (!collected) return std::unexpected(std::move(collected.error()));
  // An exact range arrives here when its assignments or generated columns do not fit in place, and
  // it needs no filter. Other ranges and full scans have the whole WHERE evaluated again on each
  // collected row, if there is one.
  const Expr* filter = exact_plan(access) ? nullptr : where;
  return rewritten(update_collected(*write, *table, plan, filter, scratch));
}

}  // namespace keldorn::sql
