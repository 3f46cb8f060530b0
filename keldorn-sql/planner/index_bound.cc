/*
 * Reads single-column bounds out of WHERE conjuncts, with the constant evaluated at planning time.
 * One function handles a comparison and yields at most one bound; the other splits the clause
 * itself and appends two bounds for each usable BETWEEN.
 */
#include "keldorn-sql/planner/index_bound.h"

#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/planner_constant.h"
#include "keldorn-sql/planner/range_operators.h"
#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {
namespace {

bool is_bound_operator(BinaryOperator op) {
  return op == BinaryOperator::Eq || op == BinaryOperator::Lt || op == BinaryOperator::Gt ||
         op == BinaryOperator::LtEq || op == BinaryOperator::GtEq;
}

}  // namespace

std::optional<IndexBound> extract_index_bound(const Expr& conjunct, const TableSchema& table) {
  const auto* cmp = conjunct.get_if<Expr::BinaryOp>();
  if (cmp == nullptr || !is_bound_operator(cmp->op)) return std::nullopt;
  // A column on the left whose right side is not constant falls through to the mirrored reading
  // below, which then needs a constant left side.
  if (referenced_column_name(*cmp->left)) {
    if (auto value = eval_planner_constant(*cmp->right)) {
      auto column = table_column_position(table, *cmp->left);
      if (!column) return std::nullopt;
      return IndexBound{std::move(*value), *column, cmp->op};
    }
  }
  auto value = eval_planner_constant(*cmp->left);
  if (!value) return std::nullopt;
  auto column = table_column_position(table, *cmp->right);
  if (!column) return std::nullopt;
  // `5 < a` is returned as column a, operator >, value 5.
  return IndexBound{std::move(*value), *column, mirrored_comparison(cmp->op)};
}

void collect_index_bounds(const Expr& where, const TableSchema& table,
                          std::vector<IndexBound>& bounds) {
  for (const Expr* conjunct : split_conjuncts(where)) {
    const auto* between = conjunct->get_if<Expr::Between>();
    if (between == nullptr || between->negated) continue;
    auto column = table_column_position(table, *between->expr);
    if (!column) continue;
    // Both ends are evaluated before either is appended, so a BETWEEN gives two bounds or none: `a
    // BETWEEN 3 AND 7` gives (3, >=) and (7, <=).
    auto low = eval_planner_constant(*between->low);
    if (!low) continue;
    auto high = eval_planner_constant(*between->high);
    if (!high) continue;
    bounds.push_back(IndexBound{std::move(*low), *column, BinaryOperator::GtEq});
    bounds.push_back(IndexBound{std::move(*high), *column, BinaryOperator::LtEq});
  }
}

}  // namespace keldorn::sql
