#include "keldorn-sql/executor/dml/update_direct.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/dml/target_rows.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/executor/row_mutation/row_checks.h"
#include "keldorn-sql/executor/row_mutation/stored_row.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_update.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

SqlError storage(StorageError error) {
  return SqlError::storage(std::move(error));
}

bool fixed_width(ValueTag tag) {
  switch (tag) {
    case ValueTag::Integer:
    case ValueTag::Real:
    case ValueTag::Boolean:
    case ValueTag::Time:
    case ValueTag::Date:
    case ValueTag::Timestamp:
    case ValueTag::Interval:
      return true;
    default:
      return false;
  }
}

// A column whose every stored value has one encoded length.
bool streams(const ColumnSchema& column) {
  return !column.nullable && fixed_width(column.data_type.tag);
}

bool has_checks(const TableSchema& table) {
  if (!table.check_constraints.empty()) return true;
  return std::ranges::any_of(table.columns,
                             [](const ColumnSchema& c) { return c.check_expr != nullptr; });
}

// The new stored bytes of one row, or none when the WHERE rejects it.
class RowRewriter {
 public:
  RowRewriter(const DirectUpdate& update, bool filter)
      : update_(update),
        filter_(filter && update.where != nullptr),
        context_{&row_expression_evaluator(), update.txn.cancel.get()} {}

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
    auto built = build_updated_row(update_.table, update_.columns, update_.sets, old_row,
                                   context_.cancel, new_row_, row_values);
    if (!built) return std::unexpected(built.error());
    if (auto checked = check_not_null(update_.table, new_row_); !checked) {
      return std::unexpected(checked.error());
    }
    if (auto encoded = encode_stored_row(update_.table, new_row_, bytes_); !encoded) {
      return std::unexpected(encoded.error());
    }
    return {};
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  const DirectUpdate& update_;
  bool filter_;
  RowContext context_;
  Row old_row_;
  Row new_row_;
  std::vector<std::uint8_t> bytes_;
};

SqlResult<std::uint64_t> write_batch(txn::WriteTxn& txn, const TableSchema& table,
                                     std::span<const txn::BatchPair> batch) {
  if (batch.empty()) return 0;
  auto written = txn::update_rows(txn, table.name, batch);
  if (!written) return std::unexpected(storage(written.error()));
  return batch.size();
}

SqlResult<std::uint64_t> stream_range(const DirectUpdate& update, const ScanPlan::PkRange& range) {
  RowRewriter rewriter(update, false);
  txn::DeferredList deferred;
  std::optional<SqlError> own;
  auto fail = [&](SqlError error) -> txn::VisitorAnswer<txn::UpdateVerdict> {
    own = std::move(error);
    return std::unexpected(txn::VisitorFailed{});
  };
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<std::uint8_t> value) -> txn::VisitorAnswer<txn::UpdateVerdict> {
    auto first = decode_key_value(key);
    if (!first) return fail(std::move(first.error()));
    int place = key_against_bounds(first->value, range.bounds);
    if (place == 2) return txn::UpdateVerdict::Stop;
    if (place == 1) return txn::UpdateVerdict::Keep;
    auto rewritten = rewriter.rewrite(key, value);
    if (!rewritten) return fail(std::move(rewritten.error()));
    const std::vector<std::uint8_t>& bytes = rewriter.bytes();
    if (bytes.size() == value.size()) {
      std::memcpy(value.data(), bytes.data(), bytes.size());
      return txn::UpdateVerdict::Changed;
    }
    deferred.push_back(txn::BatchPair{std::vector<std::uint8_t>(key.begin(), key.end()), bytes});
    return txn::UpdateVerdict::Keep;
  };
  auto changed = txn::update_value(update.txn, update.table.name, range.start_key, visit);
  if (!changed) {
    const txn::VisitError& error = changed.error();
    if (error.is_visitor_failure() && own) return std::unexpected(std::move(*own));
    if (error.is_visitor_failure()) {
      return std::unexpected(SqlError::plan("row visit failed (internal error)"));
    }
    return std::unexpected(storage(error.storage()));
  }
  auto later = write_batch(update.txn, update.table, deferred);
  if (!later) return std::unexpected(later.error());
  return *changed + *later;
}

// The stored entries the plan reaches, key and row bytes, in key order.
SqlResult<std::vector<txn::BatchPair>> gather_entries(txn::WriteTxn& txn, const TableSchema& table,
                                                      const ScanPlan& plan) {
  std::vector<txn::BatchPair> entries;
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) {
    std::vector<std::uint8_t> key;
    encode_key_row(lookup->key_values, key);
    auto stored = txn::table_get(txn, table.name, key);
    if (!stored) return std::unexpected(storage(stored.error()));
    if (*stored) entries.push_back(txn::BatchPair{std::move(key), std::move(**stored)});
    return entries;
  }
  if (auto entry = txn::entry_check(txn); !entry) return std::unexpected(storage(entry.error()));
  const auto* range = plan.get_if<ScanPlan::PkRange>();
  std::optional<SqlError> own;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) {
      own = storage(StorageError::interrupted());
      return std::unexpected(txn::VisitorFailed{});
    }
    if (range != nullptr) {
      auto first = decode_key_value(key);
      if (!first) {
        own = std::move(first.error());
        return std::unexpected(txn::VisitorFailed{});
      }
      int place = key_against_bounds(first->value, range->bounds);
      if (place == 2) return false;
      if (place == 1) return true;
    }
    entries.push_back(txn::BatchPair{std::vector<std::uint8_t>(key.begin(), key.end()),
                                     std::vector<std::uint8_t>(value.begin(), value.end())});
    return true;
  };
  std::span<const std::uint8_t> start;
  if (range != nullptr) start = range->start_key;
  auto walked = txn::table_scan_from(txn, table.name, start, visit);
  if (!walked) {
    const txn::VisitError& error = walked.error();
    if (error.is_visitor_failure() && own) return std::unexpected(std::move(*own));
    return std::unexpected(storage(error.storage()));
  }
  return entries;
}

SqlResult<std::uint64_t> collect_and_write(const DirectUpdate& update, const ScanPlan& plan) {
  auto entries = gather_entries(update.txn, update.table, plan);
  if (!entries) return std::unexpected(entries.error());
  bool exact = false;
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) exact = lookup->exact;
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) exact = range->exact;
  RowRewriter rewriter(update, !exact);
  std::vector<txn::BatchPair> batch;
  for (txn::BatchPair& entry : *entries) {
    auto rewritten = rewriter.rewrite(entry.key, entry.value);
    if (!rewritten) return std::unexpected(rewritten.error());
    if (!*rewritten) continue;
    batch.push_back(txn::BatchPair{std::move(entry.key), rewriter.bytes()});
  }
  return write_batch(update.txn, update.table, batch);
}

}  // namespace

bool direct_update_possible(const TableSchema& table, std::span<const ResolvedSet> sets) {
  return !sets_primary_key(table, sets) && table.indexes.empty() && !has_checks(table);
}

UpdateWay choose_update_way(const TableSchema& table, std::span<const ResolvedSet> sets,
                            const ScanPlan& plan) {
  if (!direct_update_possible(table, sets)) return UpdateWay::RowByRow;
  if (plan.is<ScanPlan::PkPrefix>() || plan.is<ScanPlan::IndexScan>() ||
      plan.is<ScanPlan::InvertedScan>()) {
    return UpdateWay::RowByRow;
  }
  const auto* range = plan.get_if<ScanPlan::PkRange>();
  if (range == nullptr || !range->exact) return UpdateWay::Collected;
  bool all_fixed = std::ranges::all_of(
      sets, [&](const ResolvedSet& set) { return streams(table.columns[set.column]); });
  for (const ColumnSchema& column : table.columns) {
    if (column.generated_kind == GeneratedKind::Stored) all_fixed = all_fixed && streams(column);
  }
  return all_fixed ? UpdateWay::Streaming : UpdateWay::Collected;
}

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
  std::vector<txn::BatchPair> batch;
  batch.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i % 256 == 0 && update.txn.cancelled()) {
      return std::unexpected(storage(StorageError::interrupted()));
    }
    std::span<const Value> values;
    if (i < row_values.size()) values = row_values[i];
    if (auto encoded = rewriter.encode_new_version(targets[i].values, values); !encoded) {
      return std::unexpected(encoded.error());
    }
    batch.push_back(txn::BatchPair{targets[i].key, rewriter.bytes()});
  }
  return write_batch(update.txn, update.table, batch);
}

}  // namespace keldorn::sql
