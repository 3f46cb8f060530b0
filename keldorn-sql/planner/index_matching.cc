/*
 * Matches the bounds and conjuncts of a clause against one index and fills in an IndexScan with an
 * encoded equality prefix. Plain-column indexes consume bounds key part by key part, while
 * expression indexes look for one equality whose other side is the indexed expression. Constants
 * pass through coercion to the key's type and then collation normalization before encoding, so
 * that their bytes agree with the stored entries. match_index_column answers separately whether a
 * partial index may be used; neither planning function looks at the predicate.
 */
#include "keldorn-sql/planner/index_matching.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/planner/canonical_expr.h"
#include "keldorn-sql/planner/coerce_key_constant.h"
#include "keldorn-sql/planner/index_tree_name.h"
#include "keldorn-sql/planner/planner_constant.h"
#include "keldorn-sql/planner/range_operators.h"

namespace keldorn::sql {
namespace {

// The bound as the key part stores it, or nothing when it cannot bound that key part.
std::optional<KeyConstant> convert_for_key_part(const ColumnSchema& column, const ColumnKey& part,
                                                BinaryOperator op, const Value& value) {
  // An interval under this collation skips the coercion to the column type and is only normalized.
  if (part.collation == Collation::IntervalLength && value.tag() == ValueTag::Interval) {
    return KeyConstant{op, normalize_key_value(value, Collation::IntervalLength)};
  }
  // Coercion returns an operator along with the value, so a caller building a range must take the
  // operator from the result and not from the bound.
  auto coerced = coerce_key_constant(column.data_type, op, value);
  if (!coerced) return std::nullopt;
  coerced->value = normalize_key_value(coerced->value, part.collation);
  return coerced;
}

// A negative number written as a minus sign before a literal is a unary expression and does not
// count as a constant here.
bool is_constant_side(const Expr& e) {
  return e.kind() == Expr::Kind::Literal || e.kind() == Expr::Kind::Parameter;
}

const Expr* unqualified_column(const Expr& e) {
  return e.kind() == Expr::Kind::Column ? &e : nullptr;
}

// The predicate is `c IS NOT NULL` and the conjunct rejects a NULL c the plain way.
bool implies_not_null(const Expr::Column& c, const Expr& conjunct) {
  // Either the same IS NOT NULL test or a comparison with the bare column on one side will do: for
  // `c > 5` a NULL c makes the comparison NULL, and the row is rejected.
  if (const auto* test = conjunct.get_if<Expr::IsNotNull>()) {
    const auto* col = test->expr->get_if<Expr::Column>();
    return col != nullptr && col->name == c.name;
  }
  const auto* cmp = conjunct.get_if<Expr::BinaryOp>();
  if (cmp == nullptr || !is_comparison_operator(cmp->op)) return false;
  for (const Expr* side : {&*cmp->left, &*cmp->right}) {
    if (const Expr* col = unqualified_column(*side)) {
      if (col->get_if<Expr::Column>()->name == c.name) return true;
    }
  }
  return false;
}

// An equality prefix of these pins the value; a text only under BINARY.
bool exact_equality_kind(const ColumnSchema& column) {
  if (!exact_key_kind(column.data_type.tag)) return false;
  return column.data_type.tag != ValueTag::Text || column.collation == Collation::Binary;
}

// REAL is accepted for a range but not for an equality prefix.
bool exact_range_kind(const ColumnSchema& column) {
  return exact_equality_kind(column) || column.data_type.tag == ValueTag::Real;
}

}  // namespace

// Walks the key parts from the left, taking one equality for each, and stops at the first part
// without one, which may take ranges instead. For an index on (a, b, c) and `a = 1 AND b > 5 AND c
// = 3`, the prefix holds 1, the range is b > 5, eq_count is 1, and c = 3 stays unused, so
// covers_where is false.
std::optional<IndexCandidate> plan_index_scan(const TableSchema& table, const IndexDef& index,
                                              std::span<const std::optional<IndexBound>> bounds) {
  if (!index.kind.is_btree()) return std::nullopt;
  for (const IndexKeyPart& part : index.key_parts) {
    if (!std::holds_alternative<ColumnKey>(part)) return std::nullopt;
  }
  // One flag per conjunct. A conjunct that gave no bound keeps its flag false, which is what later
  // stops covers_where from being set.
  std::vector<bool> used(bounds.size(), false);
  std::vector<Value> equalities;
  std::vector<RangeBound> ranges;
  bool exact_kinds = true;
  for (const IndexKeyPart& key_part : index.key_parts) {
    const auto& part = std::get<ColumnKey>(key_part);
    const ColumnSchema& column = table.columns[part.position];
    // Entries are ordered by the part's collation while the clause compares under the column's.
    // When they differ this part and those after it cannot be used, but the equalities already
    // found still serve.
    if (part.collation != column.collation) break;
    bool matched = false;
    // The first convertible equality wins. In `a = 1 AND a = 2` the second stays unused and
    // remains for the filter to decide.
    for (std::size_t i = 0; i < bounds.size() && !matched; ++i) {
      const auto& bound = bounds[i];
      if (!bound || used[i] || bound->column != part.position || bound->op != BinaryOperator::Eq) {
        continue;
      }
      auto converted = convert_for_key_part(column, part, BinaryOperator::Eq, bound->value);
      // An equality that does not convert is skipped and the part may still take another bound; a
      // range that does not convert, below, gives up the whole index.
      if (!converted) continue;
      equalities.push_back(std::move(converted->value));
      used[i] = true;
      matched = true;
    }
    if (matched) {
      exact_kinds = exact_kinds && exact_equality_kind(column);
      continue;
    }
    // Gathers every range on this part, so `b > 5 AND b <= 9` gives two bounds. The loop over
    // parts ends here because entries are sorted by a later part only among equal values of this
    // one.
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      const auto& bound = bounds[i];
      if (!bound || used[i] || bound->column != part.position || !is_range_operator(bound->op)) {
        continue;
      }
      auto converted = convert_for_key_part(column, part, bound->op, bound->value);
      if (!converted) return std::nullopt;
      ranges.push_back(RangeBound{converted->op, std::move(converted->value)});
      used[i] = true;
    }
    if (!ranges.empty()) exact_kinds = exact_kinds && exact_range_kind(column);
    break;
  }
  if (equalities.empty() && ranges.empty()) return std::nullopt;
  IndexCandidate candidate;
  ScanPlan::IndexScan& plan = candidate.plan;
  plan.index_name = index.name;
  plan.tree_name = index_tree_name(table.name, index.name);
  // Values are appended in key-part order, the order in which the stored key lays them out.
  for (const Value& v : equalities) encode_key_value(v, plan.prefix_key);
  plan.range_bounds = std::move(ranges);
  plan.key_columns = index_key_columns(index.key_parts);
  plan.eq_count = equalities.size();
  plan.unique = index.unique;
  // Needs both that each conjunct was turned into part of the walk and that each matched kind
  // compares exactly by its key bytes.
  plan.covers_where = exact_kinds && std::all_of(used.begin(), used.end(), [](bool u) { return u; });
  return candidate;
}

// Uses only the first key part and only an equality, so eq_count is 1 and range_bounds,
// key_columns and covers_where keep their defaults.
std::optional<IndexCandidate> plan_expression_index(const TableSchema& table, const IndexDef& index,
                                                    std::span<const Expr* const> conjuncts) {
  if (index.key_parts.empty()) return std::nullopt;
  const auto* first = std::get_if<ExpressionKey>(&index.key_parts.front());
  if (first == nullptr || !first->expr) return std::nullopt;
  const Expr& indexed = *first->expr;
  if (contains_parameter(indexed)) return std::nullopt;
  auto type = index_expression_type(indexed);
  if (!type) return std::nullopt;
  // In this mode the conjunct's side must be identical to the indexed expression; otherwise the
  // two are compared in canonical form.
  bool exact_mode = type->tag == ValueTag::Integer || type->tag == ValueTag::Real ||
                    explicit_collation(indexed) != kNoCollation;
  CanonicalExpr canonical = canonical_expression(indexed);
  std::optional<ColumnMap> columns;
  for (const Expr* conjunct : conjuncts) {
    const auto* cmp = conjunct->get_if<Expr::BinaryOp>();
    if (cmp == nullptr || cmp->op != BinaryOperator::Eq) continue;
    const Expr* constant_side = nullptr;
    const Expr* expr_side = nullptr;
    if (is_constant_side(*cmp->left)) {
      constant_side = &*cmp->left;
      expr_side = &*cmp->right;
    } else if (is_constant_side(*cmp->right)) {
      constant_side = &*cmp->right;
      expr_side = &*cmp->left;
    } else {
      continue;
    }
    bool matches = false;
    if (exact_mode || explicit_collation(*expr_side) != kNoCollation) {
      matches = identical_expressions(*expr_side, indexed);
    } else {
      matches = canonical_expression_eq(canonical_expression(*expr_side), canonical);
    }
    if (!matches) continue;
    auto value = eval_planner_constant(*constant_side);
    // Once the expression matches, a constant that cannot be evaluated or coerced ends the search
    // without trying later conjuncts. A collation that does not fit, below, skips just this
    // conjunct.
    if (!value) return std::nullopt;
    auto coerced = coerce_key_constant(*type, BinaryOperator::Eq, *value);
    if (!coerced) return std::nullopt;
    Value key = normalize_key_value(coerced->value, Collation::Binary);
    if (key.tag() == ValueTag::Text) {
      // Only a text key needs the comparison's collation, so the column map is built at the first
      // such conjunct and reused.
      if (!columns) columns = build_column_map(table.columns);
      std::uint8_t collation = comparison_collation(*cmp->left, *cmp->right, *columns);
      if (collation != kNoCollation && collation != 0) continue;
    }
    IndexCandidate candidate;
    ScanPlan::IndexScan& plan = candidate.plan;
    plan.index_name = index.name;
    plan.tree_name = index_tree_name(table.name, index.name);
    encode_key_value(key, plan.prefix_key);
    plan.eq_count = 1;
    plan.unique = index.unique;
    return candidate;
  }
  return std::nullopt;
}

bool exact_key_kind(ValueTag tag) {
  switch (tag) {
    case ValueTag::Integer:
    case ValueTag::Text:
    case ValueTag::Blob:
    case ValueTag::Boolean:
    case ValueTag::Time:
    case ValueTag::Date:
    case ValueTag::Timestamp:
      return true;
    // The remaining kinds answer false, so an equality on one of them keeps covers_where from
    // being set.
    default:
      return false;
  }
}

bool index_scan_in_pk_order(const TableSchema& table, const ScanPlan::IndexScan& plan) {
  if (table.primary_key.size() != 1) return false;
  const IndexDef* index = nullptr;
  for (const IndexDef& candidate : table.indexes) {
    if (candidate.name == plan.index_name) {
      index = &candidate;
      break;
    }
  }
  if (index == nullptr || !index->kind.is_btree()) return false;
  for (const IndexKeyPart& part : index->key_parts) {
    if (!std::holds_alternative<ColumnKey>(part)) return false;
  }
  // With each part pinned by an equality there is no next part to order by. For an index on (a,
  // id) with primary key id, `a = 1` gives eq_count 1, the next part is id, and entries sharing
  // that a come sorted by id.
  if (plan.eq_count >= index->key_parts.size()) return false;
  const auto& next = std::get<ColumnKey>(index->key_parts[plan.eq_count]);
  std::uint16_t pk = table.primary_key.front();
  return next.position == pk && table.columns[pk].collation == Collation::Binary &&
         next.collation == Collation::Binary;
}

bool match_index_column(const IndexDef& index, const Expr& where,
                        std::span<const Expr* const> conjuncts) {
  if (!index.predicate_expr) return true;
  const Expr& predicate = *index.predicate_expr;
  // The whole clause is compared first because a predicate that is itself an AND, such as `a = 1
  // AND b = 2`, equals no single conjunct.
  if (identical_expressions(predicate, where)) return true;
  for (const Expr* conjunct : conjuncts) {
    if (identical_expressions(predicate, *conjunct)) return true;
  }
  const auto* not_null = predicate.get_if<Expr::IsNotNull>();
  if (not_null == nullptr) return false;
  const auto* column = not_null->expr->get_if<Expr::Column>();
  if (column == nullptr) return false;
  for (const Expr* conjunct : conjuncts) {
    if (implies_not_null(*column, *conjunct)) return true;
  }
  return false;
}

std::vector<std::uint16_t> index_key_columns(std::span<const IndexKeyPart> key_parts) {
  std::vector<std::uint16_t> out;
  for (const IndexKeyPart& part : key_parts) {
    // Expression parts are dropped, so an offset in the result equals the key-part number only for
    // an index of plain columns, which plan_index_scan has already required.
    if (const auto* column = std::get_if<ColumnKey>(&part)) out.push_back(column->position);
  }
  return out;
}

}  // namespace keldorn::sql
