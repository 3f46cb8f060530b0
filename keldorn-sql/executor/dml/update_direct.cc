/*
 * Updates rows of one table from stored bytes to stored bytes. choose_update_way picks a way from
 * the table, the SET list and the scan plan; apply_update_direct then either changes values inside
 * the storage walk or gathers new versions through visit_entries and writes them afterwards.
 * RowRewriter does the per-row work for both: decode, test the WHERE, apply the SET list, check
 * NOT NULL, encode. Two further entry points serve rows already chosen and rows whose SET values
 * are computed one row at a time.
 */
#include "keldorn-sql/executor/dml/update_direct.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/cell_rewrite.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/nan_key_walks.h"
#include "keldorn-sql/executor/helpers/row_batch.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/executor/helpers/visitor_failure.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_update.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// The new stored bytes of one row, or none when the WHERE rejects it.
class RowRewriter {
 public:
  // Filtering needs both the caller's request and a WHERE to test. The rewriter keeps a reference
  // to `update`, which must therefore outlive it.
  RowRewriter(const DirectUpdate& update, bool filter)
      : update_(update),
        filter_(filter && update.where != nullptr),
        context_{&row_expression_evaluator(), update.txn.cancel.get()} {}

  // False means the WHERE rejected the row. The encoding step is then skipped and bytes() still
  // holds what an earlier row left there, so a caller that filters must look at the answer before
  // using the bytes.
  SqlResult<bool> rewrite(std::span<const std::uint8_t> key, std::span<const std::uint8_t> row) {
    if (auto decoded = decode_row_into(update_.table, key, row, old_row_, context_); !decoded) {
      return std::unexpected(decoded.error());
    }
    if (filter_) {
      EvalContext context;
      context.columns = &update_.columns;
      context.row = old_row_;
      context.cancel = context_.cancel;
      auto verdict = eval_expr(*update_.where, context);
      if (!verdict) return std::unexpected(std::move(verdict.error()));
      if (!where_keeps(*verdict)) return false;
    }
    if (auto encoded = encode_new_version(old_row_, {}); !encoded) {
      return std::unexpected(encoded.error());
    }
    return true;
  }

  // The stored bytes of `old_row` with the SET list applied.
  SqlResult<void> encode_new_version(std::span<const Value> old_row,
                                     std::span<const Value> row_values) {
    auto built = apply_set_list(update_.table, update_.columns, update_.sets, old_row,
                                context_.cancel, new_row_, row_values);
    if (!built) return std::unexpected(built.error());
    // The assigned columns are proved in SET order, then the generated ones in column
    // order: the only others that can have become NULL.
    if (auto checked = check_assigned_not_null(update_.table, update_.sets, new_row_); !checked) {
      return std::unexpected(checked.error());
    }
    if (auto checked = check_not_null(update_.table, new_row_); !checked) {
      return std::unexpected(checked.error());
    }
    if (auto encoded = encode_stored_row(update_.table, new_row_, bytes_); !encoded) {
      return std::unexpected(encoded.error());
    }
    return {};
  }

  // The new stored bytes of the entry, its per-row SET values computed over its old
  // version first.
  SqlResult<void> rewrite_with_values(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> row,
                                      const RowValuesFor& values_for) {
    if (auto decoded = decode_row_into(update_.table, key, row, old_row_, context_); !decoded) {
      return std::unexpected(decoded.error());
    }
    if (auto computed = values_for(old_row_, row_values_); !computed) {
      return std::unexpected(std::move(computed.error()));
    }
    return encode_new_version(old_row_, row_values_);
  }

  // The buffer is shared by successive rows: the reference is good for this row only until the
  // next one is encoded.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  const DirectUpdate& update_;
  bool filter_;
  RowContext context_;
  Row old_row_;
  Row new_row_;
  Row row_values_;
  std::vector<std::uint8_t> bytes_;
};

// An empty batch answers 0 without touching storage. Otherwise the batch size is the count, so
// each pair must stand for one changed row.
SqlResult<std::uint64_t> write_batch(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const txn::BatchPair> batch) {
  if (batch.empty()) return 0;
  auto written = txn::update_rows(txn, table.name, batch);
  if (!written) return std::unexpected(SqlError::storage(written.error()));
  return batch.size();
}

// The rewriter is told not to filter, so the range must be exact: a row inside its bounds is
// changed with no look at the WHERE. choose_update_way streams only under that condition.
SqlResult<std::uint64_t> stream_range(const DirectUpdate& update, const ScanPlan::PkRange& range) {
  RowRewriter rewriter(update, false);
  txn::DeferredList deferred;
  VisitorFailure failure;
  auto update_range_row =
      [&](std::span<const std::uint8_t> key,
          std::span<std::uint8_t> value) -> txn::VisitorAnswer<txn::UpdateVerdict> {
    auto first = decode_key_value(key);
    if (!first) return failure.fail(std::move(first.error()));
    // A place of 2 ends the walk, 1 leaves the row alone and goes on, and any other value means
    // the row is to be rewritten. The start key only says where the walk begins, so the bounds are
    // still tested for each key.
    int place = classify_key_against_bounds(first->value, range.bounds);
    if (place == 2) return txn::UpdateVerdict::Stop;
    if (place == 1) return txn::UpdateVerdict::Keep;
    auto rewritten = rewriter.rewrite(key, value);
    if (!rewritten) return failure.fail(std::move(rewritten.error()));
    const std::vector<std::uint8_t>& bytes = rewriter.bytes();
    // The value can be overwritten in its leaf only at its present length. A 40-byte row that
    // encodes to 40 bytes is copied over; one that encodes to 41 is answered with Keep and set
    // aside, with copies of its key and new bytes, because both the leaf and the rewriter's buffer
    // move on.
    if (bytes.size() == value.size()) {
      std::memcpy(value.data(), bytes.data(), bytes.size());
      return txn::UpdateVerdict::Changed;
    }
    deferred.push_back(txn::BatchPair{std::vector<std::uint8_t>(key.begin(), key.end()), bytes});
    return txn::UpdateVerdict::Keep;
  };
  auto changed =
      txn::update_value(update.txn, update.table.name, range.start_key, update_range_row);
  // The visitor leaves its own SQL error in `failure`, which is asked for the error to report when
  // the walk comes back failed.
  if (!changed) return std::unexpected(failure.error_of(changed.error()));
  auto later = write_batch(update.txn, update.table, deferred);
  if (!later) return std::unexpected(later.error());
  // Rows changed in place and rows set aside are disjoint, so the two counts add up: 7 changed in
  // the walk and 2 written later give 9.
  return *changed + *later;
}

// Hands `take` every stored entry the plan reaches, key and row bytes, in key order;
// its first failure ends the walk.
template <class Take>
SqlResult<void> visit_entries(txn::WriteTxn& txn, const TableSchema& table, const ScanPlan& plan,
                              Take take) {
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) {
    std::vector<std::uint8_t> key;
    encode_key_row(lookup->key_values, key);
    auto stored = txn::table_get(txn, table.name, key);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    // A key that is not stored is no error: `take` is not called and the update ends with zero
    // rows.
    if (*stored) return take(key, **stored);
    return {};
  }
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  // A plan that is neither a lookup nor a range is walked whole, with no bounds tested and an
  // empty start key. Prefix, index and inverted plans would be read that way too; for the
  // collected way choose_update_way keeps them out.
  const auto* range = plan.get_if<ScanPlan::PkRange>();
  VisitorFailure failure;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) return failure.fail(SqlError::storage(StorageError::interrupted()));
    if (range != nullptr) {
      auto first = decode_key_value(key);
      if (!first) return failure.fail(std::move(first.error()));
      int place = classify_key_against_bounds(first->value, range->bounds);
      if (place == 2) return false;
      if (place == 1) return true;
    }
    if (auto taken = take(key, value); !taken) return failure.fail(std::move(taken.error()));
    return true;
  };
  std::span<const std::uint8_t> start;
  if (range != nullptr) start = range->start_key;
  auto walked = txn::table_scan_from(txn, table.name, start, visit);
  if (!walked) return std::unexpected(failure.error_of(walked.error()));
  return {};
}

// Each row is rewritten as the walk reads it; nothing is written before the walk ends,
// so a failing row leaves the table as it was.
SqlResult<std::uint64_t> collect_and_write(const DirectUpdate& update, const ScanPlan& plan) {
  // An exact plan already says all the WHERE says, so the test is left out for it. A full scan
  // leaves `exact` false, and its rows are then tested if there is a WHERE.
  bool exact = false;
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) exact = lookup->exact;
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) exact = range->exact;
  RowRewriter rewriter(update, !exact);
  RowBatch batch;
  auto take = [&](std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> value) -> SqlResult<void> {
    auto rewritten = rewriter.rewrite(key, value);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    if (*rewritten) batch.add(key, rewriter.bytes());
    return {};
  };
  if (auto visited = visit_entries(update.txn, update.table, plan, take); !visited) {
    return std::unexpected(std::move(visited.error()));
  }
  return batch.write(update.txn, update.table);
}

}  // namespace

// The first three conditions rule out work the direct ways do not do: moving a row to a new key,
// maintaining index entries and evaluating CHECKs. A table for which has_real_primary_key holds is
// turned away as well.
bool direct_update_possible(const TableSchema& table, std::span<const ResolvedSet> sets) {
  return !sets_primary_key(table, sets) && table.indexes.empty() && !has_check_constraints(table) &&
         !has_real_primary_key(table);
}

UpdateWay choose_update_way(const TableSchema& table, std::span<const ResolvedSet> sets,
                            const ScanPlan& plan) {
  if (!direct_update_possible(table, sets)) return UpdateWay::RowByRow;
  if (plan.is<ScanPlan::PkPrefix>() || plan.is<ScanPlan::IndexScan>() ||
      plan.is<ScanPlan::InvertedScan>()) {
    return UpdateWay::RowByRow;
  }
  const auto* range = plan.get_if<ScanPlan::PkRange>();
  // stream_range reads the bounds of a range and never tests the WHERE, so a lookup, a full scan
  // or an inexact range has to be collected.
  if (range == nullptr || !range->exact) return UpdateWay::Collected;
  std::vector<const ColumnSchema*> assigned;
  for (const ResolvedSet& set : sets) assigned.push_back(&table.columns[set.column]);
  std::vector<const ColumnSchema*> generated;
  // STORED generated columns are encoded again with the row, so they count beside the assigned
  // ones: a single ineligible column in either list is enough to give up streaming.
  for (const ColumnSchema& column : table.columns) {
    if (column.generated_kind == GeneratedKind::Stored) generated.push_back(&column);
  }
  return is_fixed_width_eligible(assigned, generated) ? UpdateWay::Streaming : UpdateWay::Collected;
}

// `way` must come from choose_update_way for this same plan: Streaming takes the PkRange out of
// the plan without testing that there is one. Any other value runs the collected way.
SqlResult<std::uint64_t> apply_update_direct(const DirectUpdate& update, const ScanPlan& plan,
                                             UpdateWay way) {
  if (way == UpdateWay::Streaming) {
    return stream_range(update, *plan.get_if<ScanPlan::PkRange>());
  }
  return collect_and_write(update, plan);
}

SqlResult<std::uint64_t> update_chosen_rows_direct(const DirectUpdate& update,
                                                   std::span<const KeyedRow> targets,
                                                   std::span<const Row> row_values) {
  RowRewriter rewriter(update, false);
  RowBatch batch;
  batch.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Cancellation is looked at for rows 0, 256, 512 and so on, so 600 targets are tested three
    // times.
    if (i % 256 == 0 && update.txn.cancelled()) {
      return std::unexpected(SqlError::storage(StorageError::interrupted()));
    }
    std::span<const Value> values;
    // `row_values` may be shorter than `targets`, and is empty when no SET value depends on the
    // row. Targets past its end get an empty span.
    if (i < row_values.size()) values = row_values[i];
    if (auto encoded = rewriter.encode_new_version(targets[i].values, values); !encoded) {
      return std::unexpected(encoded.error());
    }
    batch.add(targets[i].key, rewriter.bytes());
  }
  return batch.write(update.txn, update.table);
}

SqlResult<std::uint64_t> update_exact_rows_direct(const DirectUpdate& update, const ScanPlan& plan,
                                                  const RowValuesFor& values_for) {
  // The entries are gathered first and rewritten in a second pass, so the walk is over before
  // values_for is first called. A value that itself reads the table thus runs neither inside an
  // open walk nor after a partial write.
  RowBatch entries;
  auto take = [&](std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> value) -> SqlResult<void> {
    entries.add(key, value);
    return {};
  };
  if (auto visited = visit_entries(update.txn, update.table, plan, take); !visited) {
    return std::unexpected(std::move(visited.error()));
  }
  RowRewriter rewriter(update, false);
  RowBatch batch;
  batch.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i % 256 == 0 && update.txn.cancelled()) {
      return std::unexpected(SqlError::storage(StorageError::interrupted()));
    }
    if (auto rewritten = rewriter.rewrite_with_values(entries.key(i), entries.value(i), values_for);
        !rewritten) {
      return std::unexpected(std::move(rewritten.error()));
    }
    batch.add(entries.key(i), rewriter.bytes());
  }
  // The loop tests only at multiples of 256. With 300 rows its last test is at row 256, so a
  // cancellation that arrives during the final 44 rows is noticed here, before anything is
  // written.
  if (update.txn.cancelled())
    return std::unexpected(SqlError::storage(StorageError::interrupted()));
  return batch.write(update.txn, update.table);
}

}  // namespace keldorn::sql
