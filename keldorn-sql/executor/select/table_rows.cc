#include "keldorn-sql/executor/select/table_rows.h"

#include <algorithm>
#include <compare>
#include <numeric>
#include <optional>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_scan.h"

namespace keldorn::sql {
namespace {

SqlError visit_error(const txn::VisitError& error, std::optional<SqlError>& own) {
  if (error.is_visitor_failure() && own) return std::move(*own);
  if (error.is_visitor_failure()) return SqlError::plan("row visit failed (internal error)");
  return SqlError::storage(error.storage());
}

enum class KeyStep : std::uint8_t { Keep, Skip, Stop };

// A walk over part of the key space: from `start`, each key kept, skipped (below a
// lower bound) or ending the walk (past an upper bound, or out of the prefix).
struct KeyWalk {
  struct Bound {
    BinaryOperator op;
    ByteBuffer key;
  };
  ByteBuffer start;
  ByteBuffer prefix;
  std::vector<Bound> bounds;

  KeyStep step(std::span<const std::uint8_t> key) const {
    if (!prefix.empty() &&
        (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin()))) {
      return KeyStep::Stop;
    }
    KeyStep verdict = KeyStep::Keep;
    for (const Bound& b : bounds) {
      const auto order = std::lexicographical_compare_three_way(key.begin(), key.end(),
                                                                b.key.begin(), b.key.end());
      switch (b.op) {
        case BinaryOperator::Lt:
          if (order >= 0) return KeyStep::Stop;
          break;
        case BinaryOperator::LtEq:
          if (order > 0) return KeyStep::Stop;
          break;
        case BinaryOperator::Gt:
          if (order <= 0) verdict = KeyStep::Skip;
          break;
        default:
          if (order < 0) verdict = KeyStep::Skip;
          break;
      }
    }
    return verdict;
  }
};

// Key walks for the plans that name a stretch of the primary key: a range of a
// one-column key, a prefix of leading key columns, and a lookup inside a write
// transaction (which has no point get of its own). Every other plan walks it all.
std::optional<KeyWalk> key_walk(const ScanPlan& plan) {
  KeyWalk walk;
  if (const auto* range = plan.get_if<ScanPlan::PkRange>()) {
    walk.start = range->start_key;
    for (const RangeBound& b : range->bounds) {
      KeyWalk::Bound bound{b.op, {}};
      encode_key_row(std::span<const Value>(&b.value, 1), bound.key);
      walk.bounds.push_back(std::move(bound));
    }
    return walk;
  }
  if (const auto* prefix = plan.get_if<ScanPlan::PkPrefix>()) {
    if (prefix->prefix_key.empty()) return std::nullopt;
    walk.start = prefix->prefix_key;
    walk.prefix = prefix->prefix_key;
    return walk;
  }
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) {
    encode_key_row(lookup->key_values, walk.start);
    walk.bounds.push_back({BinaryOperator::LtEq, walk.start});
    walk.bounds.push_back({BinaryOperator::GtEq, walk.start});
    return walk;
  }
  return std::nullopt;
}

}  // namespace

SqlResult<std::vector<Row>> read_table_rows(const TableReadContext& from, const TableSchema& table,
                                            const ScanPlan& plan) {
  if (buffer::is_cancelled(from.cancel)) return std::unexpected(interrupted_error());
  std::vector<std::size_t> all(table.columns.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  ColumnScanLayout layout = build_scan_layout(table, all);
  std::vector<Row> rows;

  const auto* lookup = plan.get_if<ScanPlan::PkLookup>();
  if (lookup != nullptr && from.snapshot != nullptr) {
    ByteBuffer key;
    encode_key_row(lookup->key_values, key);
    auto value = from.snapshot->snapshot_get(table.name, key);
    if (!value) return std::unexpected(SqlError::storage(value.error()));
    if (*value) {
      auto row = decode_scan_row_alloc(layout, key, **value, from.cancel);
      if (!row) return std::unexpected(std::move(row.error()));
      rows.push_back(std::move(*row));
    }
    return rows;
  }

  std::optional<SqlError> own;
  auto keep = [&](std::span<const std::uint8_t> key, std::span<const std::uint8_t> value) {
    auto row = decode_scan_row_alloc(layout, key, value, from.cancel);
    if (!row) {
      own = std::move(row.error());
      return false;
    }
    rows.push_back(std::move(*row));
    return true;
  };
  txn::VisitResult<void> walked;
  if (auto walk = key_walk(plan)) {
    auto visit = [&](std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
      const KeyStep step = walk->step(key);
      if (step == KeyStep::Stop) return false;
      if (step == KeyStep::Skip) return true;
      if (!keep(key, value)) return std::unexpected(txn::VisitorFailed{});
      return true;
    };
    walked = from.snapshot != nullptr
                 ? txn::snapshot_scan_from(*from.snapshot, table.name, walk->start, visit)
                 : txn::table_scan_from(*from.write, table.name, walk->start, visit);
  } else {
    auto visit = [&](std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
      if (!keep(key, value)) return std::unexpected(txn::VisitorFailed{});
      return {};
    };
    walked = from.snapshot != nullptr ? txn::snapshot_for_each(*from.snapshot, table.name, visit)
                                      : txn::table_for_each(*from.write, table.name, visit);
  }
  if (!walked) return std::unexpected(visit_error(walked.error(), own));
  return rows;
}

}  // namespace keldorn::sql
