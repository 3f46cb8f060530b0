/*
 * Chooses how a table is read for a WHERE clause by trying strategies in a fixed order and
 * returning the first that applies. The clause is split once into conjuncts, with one optional
 * bound extracted from each, and the strategies share both through Planning. Primary-key lookup
 * comes first, then a primary-key range, inverted indexes, a key prefix that uses up the whole
 * clause, the best secondary index, a partial key prefix, and at last a full scan. Because the
 * first match wins, reordering the attempts in plan_table_access changes the plans.
 */
#include "keldorn-sql/planner/plan_table_access.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/planner/coerce_key_constant.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/fts_search.h"
#include "keldorn-sql/planner/gin_search.h"
#include "keldorn-sql/planner/index_bound.h"
#include "keldorn-sql/planner/index_matching.h"
#include "keldorn-sql/planner/planner_constant.h"
#include "keldorn-sql/planner/range_operators.h"
#include "keldorn-sql/planner/table_column_lookup.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {
namespace {

using Bounds = std::vector<std::optional<IndexBound>>;

// Equal key bytes mean equal values only where the collation does not fold.
bool key_comparable(const ColumnSchema& column) {
  if (column.data_type.tag == ValueTag::Text) return column.collation == Collation::Binary;
  if (column.data_type.tag == ValueTag::Interval) {
    return column.collation != Collation::IntervalLength;
  }
  return true;
}

// A table without a primary key gives false, which keeps pk_lookup from succeeding with zero
// slots.
bool all_key_comparable(const TableSchema& table) {
  return !table.primary_key.empty() &&
         std::all_of(table.primary_key.begin(), table.primary_key.end(),
                     [&](std::uint16_t pos) { return key_comparable(table.columns[pos]); });
}

// bounds[i] belongs to conjuncts[i] and is empty when that conjunct gives no bound; pk_range and
// pk_prefix index both by the same i. The table and the clause are held by reference and must
// outlive this.
struct Planning {
  const TableSchema& table;
  const Expr& where;
  std::vector<const Expr*> conjuncts;
  Bounds bounds;
};

// Needs an equality that coerces for every key column, in any order; other conjuncts do not
// prevent the lookup but clear `exact`. With key (a, b), a = 1 AND b = 2 is exact, while adding c
// = 3 gives the same key values with exact false.
std::optional<ScanPlan> pk_lookup(const Planning& p) {
  const TableSchema& table = p.table;
  if (!all_key_comparable(table)) return std::nullopt;
  std::vector<std::optional<Value>> slots(table.primary_key.size());
  // Equal counts, all conjuncts being key equalities and no slot left empty together mean that
  // each key column is named exactly once. For key (a), a = 1 AND a = 2 has two conjuncts for one
  // column, so it is not exact.
  bool exact = p.conjuncts.size() == table.primary_key.size();
  for (const auto& bound : p.bounds) {
    bool key_equality = bound && bound->op == BinaryOperator::Eq;
    std::size_t slot = 0;
    if (key_equality) {
      auto at = std::find(table.primary_key.begin(), table.primary_key.end(), bound->column);
      key_equality = at != table.primary_key.end();
      // For a column outside the key this is one past the last slot; the check below skips it
      // before it is used.
      slot = static_cast<std::size_t>(at - table.primary_key.begin());
    }
    if (!key_equality) {
      exact = false;
      continue;
    }
    // A later equality replaces the slot, even with nothing.
    auto coerced = coerce_key_constant(table.columns[bound->column].data_type, BinaryOperator::Eq,
                                       bound->value);
    slots[slot] = coerced ? std::optional<Value>(std::move(coerced->value)) : std::nullopt;
  }
  ScanPlan::PkLookup lookup;
  for (auto& slot : slots) {
    if (!slot) return std::nullopt;
    lookup.key_values.push_back(std::move(*slot));
  }
  lookup.exact = exact;
  return ScanPlan{std::move(lookup)};
}

// The conjunct is a non-negated BETWEEN of the key column with two constant ends.
bool is_key_between(const TableSchema& table, const Expr& conjunct, std::uint16_t key) {
  const auto* between = conjunct.get_if<Expr::Between>();
  if (between == nullptr || between->negated) return false;
  if (table_column_position(table, *between->expr) != std::optional<std::uint64_t>(key)) {
    return false;
  }
  // Only whether both ends evaluate matters here; the values are dropped.
  return eval_planner_constant(*between->low) && eval_planner_constant(*between->high);
}

bool better(const IndexCandidate& candidate, const std::optional<IndexCandidate>& best) {
  return !best || candidate.rank() > best->rank();
}

// Compares position by position: the same bounds in another order count as different.
bool same_bounds(std::span<const RangeBound> a, std::span<const RangeBound> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].op != b[i].op || !value_eq(a[i].value, b[i].value)) return false;
  }
  return true;
}

bool byte_less(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Serves single-column keys only. `exact` holds when each conjunct is a range comparison on the
// key or a constant BETWEEN on it; an inexact range may still give way to a secondary index below.
std::optional<ScanPlan> pk_range(const Planning& p, const std::vector<IndexBound>& range_list) {
  const TableSchema& table = p.table;
  if (table.primary_key.size() != 1 || !key_comparable(table.columns[table.primary_key[0]])) {
    return std::nullopt;
  }
  std::uint16_t key = table.primary_key[0];
  bool exact = true;
  for (std::size_t i = 0; i < p.conjuncts.size() && exact; ++i) {
    const auto& bound = p.bounds[i];
    bool key_range = bound && bound->column == key && is_range_operator(bound->op);
    exact = key_range || is_key_between(table, *p.conjuncts[i], key);
  }
  ScanPlan::PkRange range;
  const DataType type = table.columns[key].data_type;
  bool any = false;
  for (const IndexBound& bound : range_list) {
    if (bound.column != key) continue;
    any = true;
    auto coerced = coerce_key_constant(type, bound.op, bound.value);
    // One key bound that cannot be coerced gives up the whole range instead of going on without
    // that bound.
    if (!coerced) return std::nullopt;
    range.bounds.push_back(RangeBound{coerced->op, std::move(coerced->value)});
  }
  if (!any) return std::nullopt;
  // The start key is the greatest encoded lower bound: for id > 5 AND id >= 9, the bytes of 9
  // replace those of 5. A > bound contributes its value's own encoding, so its strictness lives
  // only in range.bounds, as do upper bounds. With no lower bound start_key is left as
  // constructed.
  std::optional<std::vector<std::uint8_t>> start;
  for (const RangeBound& bound : range.bounds) {
    if (bound.op != BinaryOperator::Gt && bound.op != BinaryOperator::GtEq) continue;
    std::vector<std::uint8_t> encoded;
    encode_key_value(bound.value, encoded);
    // Of two equal encodings the later one wins; the bytes are the same either way.
    if (!start || !byte_less(encoded, *start)) start = std::move(encoded);
  }
  if (start) range.start_key = std::move(*start);
  range.key_components = 1;
  range.exact = exact;
  if (exact) return ScanPlan{std::move(range)};

  // Other conjuncts remain, as in status = 1 AND id > 100, so an index may narrow the read
  // further. It replaces the range only if it fixes at least one column by equality, scans in
  // primary-key order and carries identical range bounds.
  std::optional<IndexCandidate> best;
  for (const IndexDef& index : table.indexes) {
    if (!match_index_column(index, p.where, p.conjuncts)) continue;
    auto candidate = plan_index_scan(table, index, p.bounds);
    if (!candidate || candidate->plan.eq_count == 0) continue;
    if (!index_scan_in_pk_order(table, candidate->plan)) continue;
    if (!same_bounds(candidate->plan.range_bounds, range.bounds)) continue;
    if (better(*candidate, best)) best = std::move(candidate);
  }
  if (best) return ScanPlan{std::move(best->plan)};
  return ScanPlan{std::move(range)};
}

// Full-text searches read an FTS index; a containment that is the whole clause reads a
// GIN index.
std::optional<ScanPlan> inverted_search(const Planning& p) {
  if (auto fts = plan_fts_search(p.table, p.where, p.conjuncts)) return ScanPlan{std::move(*fts)};
  if (p.conjuncts.size() != 1) return std::nullopt;
  if (auto gin = plan_gin_search(p.table, p.where)) return ScanPlan{std::move(*gin)};
  return std::nullopt;
}

bool is_literal_or_parameter(const Expr& e) {
  return e.kind() == Expr::Kind::Literal || e.kind() == Expr::Kind::Parameter;
}

// column = literal/parameter in either order, the column possibly qualified.
bool is_plain_equality(const Expr& conjunct) {
  const auto* cmp = conjunct.get_if<Expr::BinaryOp>();
  if (cmp == nullptr || cmp->op != BinaryOperator::Eq) return false;
  return (referenced_column_name(*cmp->left) && is_literal_or_parameter(*cmp->right)) ||
         (is_literal_or_parameter(*cmp->left) && referenced_column_name(*cmp->right));
}

// Collects equalities for the leading key columns and stops at the first column without a usable
// one. With key (a, b, c), a = 1 AND c = 3 yields a prefix of a alone. Where a column has several
// plain equalities the first is taken, whereas pk_lookup keeps the last.
std::optional<ScanPlan::PkPrefix> pk_prefix(const Planning& p) {
  const TableSchema& table = p.table;
  ScanPlan::PkPrefix prefix;
  for (std::uint16_t key : table.primary_key) {
    const ColumnSchema& column = table.columns[key];
    const IndexBound* found = nullptr;
    for (std::size_t i = 0; i < p.bounds.size(); ++i) {
      const auto& bound = p.bounds[i];
      if (bound && bound->op == BinaryOperator::Eq && bound->column == key &&
          is_plain_equality(*p.conjuncts[i])) {
        found = &*bound;
        break;
      }
    }
    if (found == nullptr) break;
    // Nothing is coerced here: the constant must already have the column's kind, so a REAL
    // constant for an INTEGER column ends the prefix.
    ValueTag tag = found->value.tag();
    if (tag != column.data_type.tag || !exact_key_kind(tag)) break;
    if (tag == ValueTag::Text && column.collation != Collation::Binary) break;
    prefix.prefix_values.push_back(found->value);
  }
  // A prefix must be shorter than the key, so a one-column key never gets this plan.
  if (prefix.prefix_values.empty() || prefix.prefix_values.size() == table.primary_key.size()) {
    return std::nullopt;
  }
  // The encodings are appended to one buffer in key order.
  for (const Value& v : prefix.prefix_values) encode_key_value(v, prefix.prefix_key);
  return prefix;
}

// An index that is not purely columns is considered only when its first part is an expression;
// otherwise it yields no candidate.
std::optional<IndexCandidate> best_secondary_index(const Planning& p) {
  std::optional<IndexCandidate> best;
  for (const IndexDef& index : p.table.indexes) {
    if (!match_index_column(index, p.where, p.conjuncts)) continue;
    std::optional<IndexCandidate> candidate;
    if (index.is_pure_column_index()) {
      candidate = plan_index_scan(p.table, index, p.bounds);
    } else if (!index.key_parts.empty() &&
               std::holds_alternative<ExpressionKey>(index.key_parts.front())) {
      candidate = plan_expression_index(p.table, index, p.conjuncts);
    }
    if (candidate && better(*candidate, best)) best = std::move(candidate);
  }
  return best;
}

}  // namespace

ScanPlan plan_table_access(const TableSchema& table, const Expr* where, bool allow_inverted) {
  if (where == nullptr) return ScanPlan{ScanPlan::FullScan{}};
  // The bounds start empty and get one entry per conjunct, empty ones included, to keep the two
  // lists aligned.
  Planning p{table, *where, split_conjuncts(*where), {}};
  p.bounds.reserve(p.conjuncts.size());
  for (const Expr* conjunct : p.conjuncts)
    p.bounds.push_back(extract_index_bound(*conjunct, table));

  if (auto lookup = pk_lookup(p)) return std::move(*lookup);

  // Kept apart from p.bounds so that collecting from the whole clause cannot disturb the
  // one-entry-per-conjunct pairing.
  std::vector<IndexBound> range_list;
  for (const auto& bound : p.bounds) {
    if (bound && is_range_operator(bound->op)) range_list.push_back(*bound);
  }
  collect_index_bounds(*where, table, range_list);
  if (auto range = pk_range(p, range_list)) return std::move(*range);

  if (allow_inverted) {
    if (auto inverted = inverted_search(p)) return std::move(*inverted);
  }

  // Each prefix value comes from a different conjunct, so equal counts mean the prefix uses the
  // whole clause and no index is tried. With key (a, b, c), a = 1 AND b = 2 returns here; a = 1
  // AND d = 4 tries the secondary indexes first and falls back to the prefix on a.
  auto prefix = pk_prefix(p);
  if (prefix && prefix->prefix_values.size() == p.conjuncts.size()) {
    return ScanPlan{std::move(*prefix)};
  }
  if (auto index = best_secondary_index(p)) return ScanPlan{std::move(index->plan)};
  if (prefix) return ScanPlan{std::move(*prefix)};
  return ScanPlan{ScanPlan::FullScan{}};
}

}  // namespace keldorn::sql
