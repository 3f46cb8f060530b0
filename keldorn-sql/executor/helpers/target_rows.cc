/*
 * Collects the keys and decoded rows a statement will change, reading all of them into memory
 * before returning. kept_target_rows is the full path: it plans the WHERE, gathers candidates
 * through collect_target_rows and passes them to filter_target_rows, unless an exact key range
 * makes the filter needless. Candidates come from a point get, a list of keys looked up one by
 * one, or a walk of the table's tree that stops as soon as key order shows nothing more can match.
 * NaN keys lie at both ends of the key order, outside the numeric bounds, so range plans may need
 * extra walks to reach them.
 */
#include "keldorn-sql/executor/helpers/target_rows.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/in_set_keys.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/helpers/nan_key_walks.h"
#include "keldorn-sql/executor/helpers/visitor_failure.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/types/value_order.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// The size test keeps std::equal from reading past a short key. An empty prefix matches every key,
// so a walk bounded by one runs to the end of the tree.
bool starts_with(std::span<const std::uint8_t> key, std::span<const std::uint8_t> prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// One walk of a tree from `start`, with the row decoding and error keeping of every
// walking plan. `step` answers 0 take, 1 skip, 2 stop, or the walk's own failure.
template <class Step>
SqlResult<void> walk_rows(txn::WriteTxn& txn, const TableSchema& table,
                          std::span<const std::uint8_t> start, Step step,
                          std::vector<KeyedRow>& rows) {
  // The context carries the expression evaluator and the cancel flag into decode_row, for columns
  // whose value has to be computed while decoding.
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  // The scan reports failures in its own error type, so the visitor parks its SqlError here and
  // error_of picks the error to return once the scan has ended.
  VisitorFailure failure;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) return failure.fail(SqlError::storage(StorageError::interrupted()));
    // The step sees only the key and runs before decode_row, so skipped entries and the one that
    // ends the walk are never decoded.
    SqlResult<int> verdict = step(key);
    if (!verdict) return failure.fail(std::move(verdict.error()));
    if (*verdict == 2) return false;
    if (*verdict == 1) return true;
    auto row = decode_row(table, key, value, context);
    if (!row) return failure.fail(std::move(row.error()));
    // The key is copied because the span is only lent to the visitor for this call.
    rows.push_back(KeyedRow{std::vector<std::uint8_t>(key.begin(), key.end()), std::move(*row)});
    return true;
  };
  auto walked = txn::table_scan_from(txn, table.name, start, visit);
  if (!walked) return std::unexpected(failure.error_of(walked.error()));
  return {};
}

// Encodes the lookup values into a table key and does a single get. A key that is not stored gives
// an empty list, not an error.
SqlResult<std::vector<KeyedRow>> point_row(txn::WriteTxn& txn, const TableSchema& table,
                                           const ScanPlan::PkLookup& lookup) {
  std::vector<std::uint8_t> key;
  encode_key_row(lookup.key_values, key);
  std::vector<KeyedRow> rows;
  auto stored = txn::table_get(txn, table.name, key);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  if (!*stored) return rows;
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  auto row = decode_row(table, key, **stored, context);
  if (!row) return std::unexpected(std::move(row.error()));
  // The key may be moved only now, because decode_row above still reads from it.
  rows.push_back(KeyedRow{std::move(key), std::move(*row)});
  return rows;
}

// The row keys an index walk finds, in index order, or none when an entry does not
// read as the plan expects.
SqlResult<std::optional<std::vector<std::vector<std::uint8_t>>>> index_row_keys(
    txn::WriteTxn& txn, const TableSchema& table, const ScanPlan::IndexScan& scan) {
  using Keys = std::vector<std::vector<std::uint8_t>>;
  // The number of leading key parts to decode. The index definition's own count wins over the
  // plan's, because whatever follows the decoded parts may be taken as the row key: decoding 2
  // parts of a 3-part index would leave the third part at the front of that row key.
  std::size_t indexed = scan.key_columns.size();
  for (const IndexDef& index : table.indexes) {
    if (index.name == scan.index_name) indexed = index.key_parts.size();
  }
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  // The visitor below serves two walks and reads `unreadable`, `nan_side_walk` and `keys` by
  // reference. The second walk therefore appends to the same list, and nan_side_walk must be set
  // before it starts.
  Keys keys;
  bool unreadable = false;
  // The first test guards the second: when equalities cover all the key columns there is no range
  // column, and key_columns[eq_count] would be out of bounds.
  const bool above_nans =
      scan.eq_count < scan.key_columns.size() &&
      nan_walks(scan.range_bounds, real_column(table, scan.key_columns[scan.eq_count])).above;
  NanSide nan_side_walk = NanSide::None;
  VisitorFailure failure;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) return failure.fail(SqlError::storage(StorageError::interrupted()));
    // Keys sharing the prefix are adjacent in the tree, so the first one without it ends the walk.
    if (!starts_with(key, scan.prefix_key)) return false;
    auto parts = decode_key_values(key, indexed);
    if (!parts || parts->values.size() <= scan.eq_count) {
      unreadable = true;
      return false;
    }
    // Bounds apply to the part right after the equality parts. With eq_count 1 and an index on (a,
    // b), the prefix fixes a and values[1], which is b, is tested.
    if (!scan.range_bounds.empty() && scan.eq_count < indexed) {
      const Value& part = parts->values[scan.eq_count];
      // The walk from the prefix meets the NaNs below on its way; those above are read
      // after it, once it has stopped at its upper bound.
      if (above_nans && nan_side_walk == NanSide::None && is_nan_value(part) &&
          std::signbit(part.as_real()) == false) {
        return false;
      }
      // The second walk starts at the NaNs above and takes only those, meaning NaNs with a clear
      // sign bit. The first other part ends it, and the bounds are not consulted.
      if (nan_side_walk != NanSide::None) {
        if (!is_nan_value(part) || std::signbit(part.as_real())) return false;
      } else {
        // Past the upper bound ends the walk. Below the lower bound only skips the entry, since
        // the walk starts at the prefix and not at the lower bound.
        int place = classify_key_against_bounds(part, scan.range_bounds);
        if (place == 2) return false;
        if (place == 1) return true;
      }
    }
    // An entry with a value stores the row key there. Otherwise the row key is the tail of the
    // entry's own key: a 12-byte key whose indexed parts consume 9 bytes leaves the last 3 as the
    // row key.
    if (!value.empty()) {
      keys.emplace_back(value.begin(), value.end());
    } else {
      keys.emplace_back(key.begin() + static_cast<std::ptrdiff_t>(parts->consumed), key.end());
    }
    return true;
  };
  auto walked = txn::table_scan_from(txn, scan.tree_name, scan.prefix_key, visit);
  if (!walked) return std::unexpected(failure.error_of(walked.error()));
  // Once an entry was unreadable the list is going to be thrown away, so the second walk is not
  // worth making.
  if (above_nans && !unreadable) {
    nan_side_walk = NanSide::Above;
    walked = txn::table_scan_from(txn, scan.tree_name,
                                  nan_walk_start(scan.prefix_key, NanSide::Above), visit);
    if (!walked) return std::unexpected(failure.error_of(walked.error()));
  }
  // Keys gathered so far are dropped too. Returning a partial list would make the caller miss rows
  // without noticing, while an empty optional sends it to the full walk.
  if (unreadable) return std::optional<Keys>();
  return std::optional<Keys>(std::move(keys));
}

// The rows under the keys, in order; a key without a row is passed over.
SqlResult<std::vector<KeyedRow>> rows_by_key(txn::WriteTxn& txn, const TableSchema& table,
                                             std::vector<std::vector<std::uint8_t>>& keys) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  std::vector<KeyedRow> rows;
  for (std::vector<std::uint8_t>& key : keys) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    auto stored = txn::table_get(txn, table.name, key);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) continue;
    auto row = decode_row(table, key, **stored, context);
    if (!row) return std::unexpected(std::move(row.error()));
    // Moves the key out of the caller's list, so the list must not be used for its keys
    // afterwards.
    rows.push_back(KeyedRow{std::move(key), std::move(*row)});
  }
  return rows;
}

// The same lookup for a computed key set. Its keys are lent as spans from InSetKeys, so each found
// key is copied instead of moved.
SqlResult<std::vector<KeyedRow>> rows_by_key(txn::WriteTxn& txn, const TableSchema& table,
                                             const InSetKeys& keys) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  std::vector<KeyedRow> rows;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    std::span<const std::uint8_t> key = keys.key(i);
    auto stored = txn::table_get(txn, table.name, key);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) continue;
    auto row = decode_row(table, key, **stored, context);
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(KeyedRow{std::vector<std::uint8_t>(key.begin(), key.end()), std::move(*row)});
  }
  return rows;
}

}  // namespace

// Tests the bounds one after another and lets the first that fails decide, so the bounds act as an
// AND. For >= 10 and < 20, key 5 gives 1, key 10 gives 0 and key 20 gives 2. The answer 2 may end
// a walk only because keys arrive in ascending order.
int classify_key_against_bounds(const Value& key, std::span<const RangeBound> bounds) {
  // A NaN sits at either end of the key order, never past the range.
  if (is_nan_value(key)) return bounds_refuse_nan(bounds) ? 1 : 0;
  for (const RangeBound& bound : bounds) {
    auto order = compare_values(key, bound.value);
    switch (bound.op) {
      case BinaryOperator::Lt:
        if (order >= 0) return 2;
        break;
      case BinaryOperator::LtEq:
        if (order > 0) return 2;
        break;
      case BinaryOperator::Gt:
        if (order <= 0) return 1;
        break;
      case BinaryOperator::GtEq:
        if (order < 0) return 1;
        break;
      default:
        break;
    }
  }
  return 0;
}

// Dispatches on the plan kind. Each branch returns on its own except an index scan whose entries
// could not be read, which falls through to the full walk at the end.
SqlResult<std::vector<KeyedRow>> collect_planned_rows(txn::WriteTxn& txn, const TableSchema& table,
                                                      const ScanPlan& plan) {
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) return point_row(txn, table, *lookup);
  if (plan.is<ScanPlan::InvertedScan>()) {
    return std::unexpected(SqlError::plan("InvertedScan only from plan_select_inverted"));
  }
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  std::vector<KeyedRow> rows;
  if (const auto* prefix = plan.get_if<ScanPlan::PkPrefix>()) {
    // The walk starts at the prefix itself, so matching rows come first and the first key without
    // it is the end.
    auto step = [&](std::span<const std::uint8_t> key) -> SqlResult<int> {
      return starts_with(key, prefix->prefix_key) ? 0 : 2;
    };
    if (auto walked = walk_rows(txn, table, prefix->prefix_key, step, rows); !walked) {
      return std::unexpected(walked.error());
    }
    return rows;
  }
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) {
    // The range is on the first primary-key column, whose type decides whether NaN keys are
    // possible at all.
    const NanWalks nan = nan_walks(range->bounds, real_column(table, table.primary_key[0]));
    auto step = [&](std::span<const std::uint8_t> key) -> SqlResult<int> {
      // The NaNs above get a walk of their own further down. Taking them here as well would return
      // those rows twice.
      if (nan.above && nan_side(key) == NanSide::Above) return 2;
      auto first = decode_key_value(key);
      if (!first) return std::unexpected(first.error());
      return classify_key_against_bounds(first->value, range->bounds);
    };
    // The NaNs beyond inclusive bounds, each side read on its own, in key order.
    auto nan_step = [&](NanSide side) {
      return [side](std::span<const std::uint8_t> key) -> SqlResult<int> {
        return nan_side(key) == side ? 0 : 2;
      };
    };
    // The order of the three walks matters: NaNs below, the range, then NaNs above is key order,
    // and all append to the same rows.
    if (nan.below) {
      auto walked =
          walk_rows(txn, table, nan_walk_start({}, NanSide::Below), nan_step(NanSide::Below), rows);
      if (!walked) return std::unexpected(walked.error());
    }
    if (auto walked = walk_rows(txn, table, range->start_key, step, rows); !walked) {
      return std::unexpected(walked.error());
    }
    if (nan.above) {
      auto walked =
          walk_rows(txn, table, nan_walk_start({}, NanSide::Above), nan_step(NanSide::Above), rows);
      if (!walked) return std::unexpected(walked.error());
    }
    return rows;
  }
  if (const auto* index = plan.get_if<ScanPlan::IndexScan>()) {
    auto keys = index_row_keys(txn, table, *index);
    if (!keys) return std::unexpected(keys.error());
    // An entry this walk cannot read sends the statement to the full walk, which the
    // filter makes exact all the same.
    if (*keys) return rows_by_key(txn, table, **keys);
  }
  // Reached by a full scan, by an index scan that gave up, and by any plan kind not handled above.
  // `rows` is still empty here, as the index branch keeps its results apart.
  auto step = [](std::span<const std::uint8_t>) -> SqlResult<int> { return 0; };
  if (auto walked = walk_rows(txn, table, {}, step, rows); !walked) {
    return std::unexpected(walked.error());
  }
  return rows;
}

SqlResult<std::vector<KeyedRow>> collect_target_rows(txn::WriteTxn& txn, const TableSchema& table,
                                                     const Expr* where) {
  // Without a WHERE there is nothing to plan from, so every row is a target.
  ScanPlan plan =
      where == nullptr ? ScanPlan{ScanPlan::FullScan{}} : plan_table_access(table, where, false);
  // A key set reads fewer entries than any walk; only a point lookup reads fewer.
  if (!plan.is<ScanPlan::PkLookup>() && where != nullptr) {
    // in_set_keys dereferences the WHERE, hence the null test above. When it finds no key set, the
    // plan already made is used.
    if (auto keys = in_set_keys(table, *where)) {
      if (auto entry = txn::entry_check(txn); !entry) {
        return std::unexpected(SqlError::storage(entry.error()));
      }
      return rows_by_key(txn, table, *keys);
    }
  }
  return collect_planned_rows(txn, table, plan);
}

// Evaluates the WHERE on each candidate and moves the kept ones to a new list, preserving their
// order. The loop does not poll the flag itself but hands it to the evaluator through the context.
SqlResult<std::vector<KeyedRow>> filter_target_rows(std::vector<KeyedRow> candidates,
                                                    const Expr* where, const ColumnMap& columns,
                                                    const buffer::CancelFlag* cancel) {
  if (where == nullptr) return candidates;
  std::vector<KeyedRow> kept;
  EvalContext context;
  context.columns = &columns;
  context.cancel = cancel;
  for (KeyedRow& candidate : candidates) {
    context.row = candidate.values;
    auto verdict = eval_expr(*where, context);
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    // The move has to wait for the verdict, since the evaluation reads candidate.values.
    if (where_keeps(*verdict)) kept.push_back(std::move(candidate));
  }
  return kept;
}

SqlResult<std::vector<KeyedRow>> kept_target_rows(txn::WriteTxn& txn, const TableSchema& table,
                                                  const Expr* where) {
  if (where != nullptr) {
    // Key bounds that say all the WHERE says leave nothing to test per row.
    ScanPlan plan = plan_table_access(table, where, false);
    // `exact` is the planner's word that the bounds and the WHERE accept the same rows. If it were
    // set for bounds that are merely wider, unfiltered rows would be changed.
    if (const auto* range = plan.get_if<ScanPlan::PkRange>(); range != nullptr && range->exact) {
      return collect_planned_rows(txn, table, plan);
    }
  }
  auto candidates = collect_target_rows(txn, table, where);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  const ColumnMap columns = build_column_map(table.columns);
  return filter_target_rows(std::move(*candidates), where, columns, txn.cancel.get());
}

}  // namespace keldorn::sql
