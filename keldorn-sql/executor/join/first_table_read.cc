/*
 * Splits the WHERE clause into its conjuncts, keeps those the first table alone can decide, joins
 * them again with AND and asks the planner for an access path. A join kind that can pad the first
 * table, no usable conjunct or an unsuitable plan all lead back to the full scan. The result also
 * says whether WHERE still has to run on the joined rows.
 */
#include "keldorn-sql/executor/join/first_table_read.h"

#include <utility>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/join/join_type_rows.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/planner/table_column_lookup.h"

namespace keldorn::sql {
namespace {

// The planner ignores qualifiers, so a conjunct goes to it only when each of its
// columns is plainly the first table's: another source's column, an unknown label or
// an ambiguous bare name must be left for the joined rows to judge (or to refuse).
bool reads_first_table_only(const Expr& conjunct, std::span<const JoinSource> sources) {
  // The walk below judges only column nodes, so subqueries and aggregates are refused before it.
  if (contains_subquery(conjunct) || contains_aggregate(conjunct, true)) return false;
  bool only = true;
  visit_expr_tree(conjunct, [&](const Expr& node) {
    if (const auto* q = node.get_if<Expr::QualifiedColumn>()) {
      only = base::ascii_lower(q->table) == sources[0].qualifier &&
             find_table_column(*sources[0].table, q->column).has_value();
    } else if (const auto* c = node.get_if<Expr::Column>()) {
      only = find_table_column(*sources[0].table, c->name).has_value();
      // A bare name must be missing from all other sources: with a(id, x) and b(id, y), `x` passes
      // and `id` does not. A conjunct with no columns at all passes too.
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

FirstTableRead plan_first_table_read(std::span<const JoinClause> joins,
                                     std::span<const JoinSource> sources, const Expr* where) {
  const FirstTableRead whole{ScanPlan{ScanPlan::FullScan{}}, false};
  if (where == nullptr || sources.empty()) return whole;
  for (const JoinClause& join : joins) {
    // Under RIGHT or FULL, dropping a first-table row would leave its partner unmatched and padded
    // with NULLs, and a test such as `a.x IS NULL` could then keep a row that should not exist.
    if (!keeps_every_first_row(join.join_type)) return whole;
  }
  std::optional<Expr> narrowing;
  bool every_conjunct = true;
  for (const Expr* conjunct : split_conjuncts(*where)) {
    if (!reads_first_table_only(*conjunct, sources)) {
      // Leaving a conjunct out only widens the read, but WHERE must then run again. For `a.id > 5
      // AND b.y = 1 AND a.id < 9` the planner sees the two tests on `a.id` and this flag turns
      // false.
      every_conjunct = false;
      continue;
    }
    if (!narrowing) {
      narrowing = *conjunct;
    } else {
      narrowing = Expr(Expr::BinaryOp{Box<Expr>(std::move(*narrowing)), BinaryOperator::And,
                                      Box<Expr>(*conjunct)});
    }
  }
  if (!narrowing) return whole;
  ScanPlan plan = plan_table_access(*sources[0].table, &*narrowing, false);
  // Stays false for a key prefix, so WHERE is applied again after such a read.
  bool exact = false;
  if (const auto* lookup = plan.get_if<ScanPlan::PkLookup>()) {
    exact = lookup->exact;
  } else if (const auto* range = plan.get_if<ScanPlan::PkRange>()) {
    exact = range->exact;
  } else if (!plan.is<ScanPlan::PkPrefix>()) {
    return whole;
  }
  return FirstTableRead{std::move(plan), every_conjunct && exact};
}

}  // namespace keldorn::sql
