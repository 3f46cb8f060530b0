#include "keldorn-sql/executor/join/first_table_read.h"

#include <utility>
#include <vector>

#include "keldorn-sql/executor/helpers/conjuncts.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {
namespace {

bool keeps_every_first_row(JoinType type) {
  return type == JoinType::Inner || type == JoinType::Cross || type == JoinType::Left;
}

// The planner ignores qualifiers, so a conjunct goes to it only when each of its
// columns is plainly the first table's: another source's column, an unknown label or
// an ambiguous bare name must be left for the joined rows to judge (or to refuse).
bool reads_first_table_only(const Expr& conjunct, std::span<const JoinSource> sources) {
  if (contains_subquery(conjunct) || contains_aggregate(conjunct, true)) return false;
  bool only = true;
  visit_expr_tree(conjunct, [&](const Expr& node) {
    if (const auto* q = node.get_if<Expr::QualifiedColumn>()) {
      only = parser::ascii_lower(q->table) == sources[0].qualifier &&
             find_table_column(*sources[0].table, q->column).has_value();
    } else if (const auto* c = node.get_if<Expr::Column>()) {
      only = find_table_column(*sources[0].table, c->name).has_value();
      for (std::size_t i = 1; only && i < sources.size(); ++i) {
        only = !find_table_column(*sources[i].table, c->name).has_value();
      }
    } else if (node.kind() == Expr::Kind::InputRef) {
      only = false;
    }
    return only;
  });
  return only;
}

}  // namespace

ScanPlan plan_first_table_read(std::span<const JoinClause> joins,
                               std::span<const JoinSource> sources, const Expr* where) {
  const ScanPlan whole{ScanPlan::FullScan{}};
  if (where == nullptr || sources.empty()) return whole;
  for (const JoinClause& join : joins) {
    if (!keeps_every_first_row(join.join_type)) return whole;
  }
  std::optional<Expr> narrowing;
  for (const Expr* conjunct : split_conjuncts(*where)) {
    if (!reads_first_table_only(*conjunct, sources)) continue;
    if (!narrowing) {
      narrowing = *conjunct;
    } else {
      narrowing = Expr(Expr::BinaryOp{Box<Expr>(std::move(*narrowing)), BinaryOperator::And,
                                      Box<Expr>(*conjunct)});
    }
  }
  if (!narrowing) return whole;
  ScanPlan plan = plan_table_access(*sources[0].table, &*narrowing, false);
  if (plan.is<ScanPlan::PkLookup>() || plan.is<ScanPlan::PkPrefix>() ||
      plan.is<ScanPlan::PkRange>()) {
    return plan;
  }
  return whole;
}

}  // namespace keldorn::sql
