/*
 * Parses the view's stored text and tries two merges in turn. A plain filter over one table is
 * folded by copying the outer statement, pointing its FROM at the base table and combining the two
 * WHERE clauses; another single block is handed to the join merge. An empty result and a parse
 * error stay apart, so the caller can tell a view that does not merge from one whose text does not
 * parse.
 */
#include "keldorn-sql/executor/select/expand_view_select.h"

#include <string>

#include "keldorn-sql/executor/select/expand_join_view.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

// The view's block, when it is one plain SELECT * over a base table the statement's
// WITH scope does not shadow.
const SelectStmt* mergeable_block(const SelectQuery& query, const Catalog& catalog,
                                  const ViewDef& view, const CteScope& ctes) {
  if (!query.ctes.empty() || query.recursive || !view.column_aliases.empty()) return nullptr;
  const auto* boxed = std::get_if<Box<SelectStmt>>(&query.body.node);
  if (boxed == nullptr || !*boxed) return nullptr;
  const SelectStmt& s = **boxed;
  if (!s.from || s.from_subquery || s.from_args || s.from_json_table) return nullptr;
  if (!s.joins.empty() || !s.group_by.empty() || s.distinct || s.having || s.limit || s.offset ||
      !s.order_by.empty()) {
    return nullptr;
  }
  // With a bare star the view shows the base table's own column names, so the outer references
  // need no rewriting.
  if (s.columns.size() != 1 || s.columns[0].kind != SelectItem::Kind::AllColumns) return nullptr;
  if (select_contains_subquery(s)) return nullptr;
  // The merged table answers to the outer alias, which the view's own qualifiers miss.
  bool qualified = false;
  if (s.where_clause) {
    visit_expr_tree(*s.where_clause, [&](const Expr& e) {
      qualified = e.kind() == Expr::Kind::QualifiedColumn;
      return !qualified;
    });
  }
  if (qualified) return nullptr;
  const std::string base = ascii_lower(*s.from);
  if (get_table_ci(catalog, base) == nullptr || get_view(catalog, base) != nullptr) return nullptr;
  for (const auto& [name, rows] : ctes.entries) {
    if (ascii_lower(name) == base) return nullptr;
  }
  return &s;
}

}  // namespace

SqlResult<std::optional<SelectStmt>> expand_view_select(const SelectStmt& outer,
                                                        const Catalog& catalog, const ViewDef& view,
                                                        const CteScope& ctes) {
  auto parsed = parse_statement(view.sql, true);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto* query = parsed->get_if<SelectQuery>();
  if (query == nullptr || !outer.joins.empty()) return std::nullopt;
  // Points into the parsed statement, which lives until the return; the merged statement takes
  // copies.
  const SelectStmt* inner = mergeable_block(*query, catalog, view, ctes);
  if (inner == nullptr) {
    const auto* boxed = std::get_if<Box<SelectStmt>>(&query->body.node);
    // The join merge receives the block alone, so a WITH list around it has to be ruled out here.
    if (!query->ctes.empty() || query->recursive || boxed == nullptr || !*boxed) {
      return std::nullopt;
    }
    return expand_join_view(outer, **boxed, catalog, view, ctes);
  }

  SelectStmt merged = outer;
  merged.from = inner->from;
  // Keeps outer qualifiers working: for FROM Recent over the table orders, the table gets the
  // alias recent, so recent.id still resolves.
  merged.from_alias = outer.from_alias ? *outer.from_alias : ascii_lower(*outer.from);
  if (inner->where_clause && outer.where_clause) {
    merged.where_clause = Expr(Expr::BinaryOp{Box<Expr>(*inner->where_clause), BinaryOperator::And,
                                              Box<Expr>(*outer.where_clause)});
  } else if (inner->where_clause) {
    // An outer condition without a view condition needs no branch, as the copy already holds it.
    merged.where_clause = inner->where_clause;
  }
  return merged;
}

}  // namespace keldorn::sql
