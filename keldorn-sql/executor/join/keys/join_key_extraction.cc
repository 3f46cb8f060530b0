#include "keldorn-sql/executor/join/keys/join_key_extraction.h"

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/planner/conjuncts.h"

namespace keldorn::sql {
namespace {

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
    if ((*written_left < left_width) == (*written_right < left_width)) continue;
    JoinKeyPair pair;
    pair.left_first = *written_left < left_width;
    pair.left = pair.left_first ? *written_left : *written_right;
    pair.right = (pair.left_first ? *written_right : *written_left) - left_width;
    spec.pairs.push_back(pair);
    const auto collations = joined.collations();
    std::uint8_t c = *written_left < collations.size() ? collations[*written_left] : kNoCollation;
    spec.collations.push_back(c == kNoCollation ? 0 : c);
  }
  spec.keys_only = spec.pairs.size() == conjuncts.size();
  return spec;
}

}  // namespace keldorn::sql
