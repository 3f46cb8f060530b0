/*
 * Turns equalities between the two sides of a join into key pairs, with the right position counted
 * from the start of the right table. Keys come from the ON condition or, for an inner or cross
 * join without one, from WHERE. Conjuncts taken from WHERE are remembered by address; the last two
 * functions work out which of them hold for every final row and rebuild the filter from the rest.
 */
#include "keldorn-sql/executor/join/keys/join_key_extraction.h"

#include <algorithm>

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/planner/conjuncts.h"

namespace keldorn::sql {
namespace {

// Anything but a plain column, or a name that does not resolve, gives none. The conjunct then
// simply yields no key, and no error is raised here.
std::optional<std::size_t> column_position(const Expr& e, const ColumnMap& joined) {
  if (const auto* c = e.get_if<Expr::Column>()) {
    auto p = joined.resolve_column(c->name);
    if (p) return *p;
  } else if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    auto p = joined.resolve_qualified_column(q->table, q->column);
    if (p) return *p;
  }
  return std::nullopt;
}

}  // namespace

JoinKeySpec extract_equi_join_keys(const std::optional<Expr>& on, const ColumnMap& joined,
                                   std::size_t left_width) {
  JoinKeySpec spec;
  if (!on) return spec;
  const std::vector<const Expr*> conjuncts = split_conjuncts(*on);
  for (const Expr* conjunct : conjuncts) {
    const auto* eq = conjunct->get_if<Expr::BinaryOp>();
    if (eq == nullptr || eq->op != BinaryOperator::Eq) continue;
    const auto written_left = column_position(*eq->left, joined);
    const auto written_right = column_position(*eq->right, joined);
    if (!written_left || !written_right) continue;
    // Both columns lie on the same side, so the equality cannot link the two. With a left width of
    // 3, positions 4 and 1 give left 1 and right 1, while positions 1 and 2 are skipped.
    if ((*written_left < left_width) == (*written_right < left_width)) continue;
    JoinKeyPair pair;
    pair.left_first = *written_left < left_width;
    pair.left = pair.left_first ? *written_left : *written_right;
    pair.right = (pair.left_first ? *written_right : *written_left) - left_width;
    spec.pairs.push_back(pair);
    const auto collations = joined.collations();
    // The operand written first supplies the collation, even when it belongs to the right table.
    std::uint8_t c = *written_left < collations.size() ? collations[*written_left] : kNoCollation;
    spec.collations.push_back(c == kNoCollation ? 0 : c);
  }
  // One skipped conjunct makes the counts differ, and the keys then no longer stand for the whole
  // condition.
  spec.keys_only = spec.pairs.size() == conjuncts.size();
  return spec;
}

JoinKeySpec extract_where_join_keys(const Expr& where, const ColumnMap& whole,
                                    std::size_t left_width, std::size_t right_width,
                                    std::vector<const Expr*>* taken) {
  JoinKeySpec spec;
  const std::size_t right_end = left_width + right_width;
  for (const Expr* conjunct : split_conjuncts(where)) {
    const auto* eq = conjunct->get_if<Expr::BinaryOp>();
    if (eq == nullptr || eq->op != BinaryOperator::Eq || !eq->left || !eq->right) continue;
    const auto written_left = column_position(*eq->left, whole);
    const auto written_right = column_position(*eq->right, whole);
    if (!written_left || !written_right) continue;
    const bool left_first = *written_left < left_width;
    const std::size_t left = left_first ? *written_left : *written_right;
    const std::size_t right = left_first ? *written_right : *written_left;
    // Positions here span the whole FROM layout, so a column may belong to a table joined later.
    // With widths 3 and 2, position 5 is past the right table and its conjunct is skipped.
    if (left >= left_width || right < left_width || right >= right_end) continue;
    spec.pairs.push_back(JoinKeyPair{left, right - left_width, left_first});
    const std::uint8_t c = comparison_collation(*eq->left, *eq->right, whole);
    spec.collations.push_back(c == kNoCollation ? 0 : c);
    if (taken != nullptr) taken->push_back(conjunct);
  }
  return spec;
}

JoinKeySpec join_clause_keys(const JoinClause& join, const Expr* where, const ColumnMap& joined,
                             const ColumnMap& whole, std::size_t left_width,
                             std::size_t right_width, std::vector<const Expr*>* taken) {
  const bool inner = join.join_type == JoinType::Cross || join.join_type == JoinType::Inner;
  // Outer joins take no keys from WHERE: it filters rows after padding, and used as a match
  // condition it would turn rows it should remove into padded ones.
  if (join.on_clause || !inner || where == nullptr) {
    return extract_equi_join_keys(join.on_clause, joined, left_width);
  }
  return extract_where_join_keys(*where, whole, left_width, right_width, taken);
}

std::vector<const Expr*> where_conjuncts_decided(std::span<const JoinClause> joins,
                                                 std::span<const std::vector<const Expr*>> taken) {
  std::vector<const Expr*> decided;
  bool padded_later = false;
  // Walks from the last join back, because a later RIGHT or FULL join adds padded rows that never
  // met the earlier keys. For inner, right, inner, the third join's conjuncts count as decided and
  // the first join's do not.
  for (std::size_t i = joins.size(); i-- > 0;) {
    if (!padded_later && i < taken.size()) {
      decided.insert(decided.end(), taken[i].begin(), taken[i].end());
    }
    const JoinType type = joins[i].join_type;
    padded_later = padded_later || type == JoinType::Right || type == JoinType::FullOuter;
  }
  return decided;
}

// Conjuncts are compared by address, so the decided list must point into this same expression. The
// result is empty when nothing is left to filter; otherwise copies are chained to the left, a, b,
// c becoming (a AND b) AND c.
std::optional<Expr> where_without(const Expr& where, std::span<const Expr* const> decided) {
  std::optional<Expr> rest;
  for (const Expr* conjunct : split_conjuncts(where)) {
    if (std::find(decided.begin(), decided.end(), conjunct) != decided.end()) continue;
    if (!rest) {
      rest = *conjunct;
    } else {
      rest = Expr(
          Expr::BinaryOp{Box<Expr>(std::move(*rest)), BinaryOperator::And, Box<Expr>(*conjunct)});
    }
  }
  return rest;
}

}  // namespace keldorn::sql
