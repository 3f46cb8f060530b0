/*
 * Settles which joined columns a SELECT reads by walking its expressions against the full joined
 * layout, where the sources' columns lie end to end. Positions read outside ON become `output`;
 * those plus the ON positions are sorted and dealt back to their tables as `per_source`. The
 * ambiguity test runs first, on the full layout, because a cut one could hide a second match.
 */
#include "keldorn-sql/executor/join/join_needed_columns.h"

#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {
namespace {

// "t.id" answers to "id", while "tid" does not, since the character before the suffix must be a
// dot. The strict size test keeps that index from wrapping below zero.
bool answers_to(std::string_view column, std::string_view name) {
  if (column == name) return true;
  return column.size() > name.size() && column.ends_with(name) &&
         column[column.size() - name.size() - 1] == '.';
}

// Every expression read outside the ON conditions, in the order their positions are
// gathered; false from `visit` stops the walk.
template <typename Visit>
bool for_each_outer_expr(const SelectStmt& select, Visit&& visit) {
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && !visit(item.expr)) return false;
  }
  if (select.where_clause && !visit(*select.where_clause)) return false;
  for (const OrderByItem& item : select.order_by) {
    if (!visit(item.expr)) return false;
  }
  for (const Expr& expr : select.group_by) {
    if (!visit(expr)) return false;
  }
  if (select.having && !visit(*select.having)) return false;
  return true;
}

}  // namespace

bool has_ambiguous_column_ref(const Expr& expr, std::span<const ColumnSchema> columns) {
  bool ambiguous = false;
  visit_expr_tree(expr, [&](const Expr& node) {
    const auto* column = node.get_if<Expr::Column>();
    if (column == nullptr) return true;
    const std::string name = base::ascii_lower(column->name);
    std::size_t matches = 0;
    for (const ColumnSchema& c : columns) matches += answers_to(c.name, name) ? 1 : 0;
    // Assigned, not accumulated, so the result relies on the callback's false keeping later column
    // nodes from overwriting it.
    ambiguous = matches > 1;
    return !ambiguous;
  });
  return ambiguous;
}

std::optional<JoinNeededColumns> join_needed_columns(const SelectStmt& select,
                                                     std::span<const JoinSource> sources) {
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::AllColumns) return std::nullopt;
  }
  const std::vector<ColumnSchema> layout = join_output_columns(sources);
  // Not only the select list: an ambiguous name in WHERE, ORDER BY, GROUP BY or HAVING
  // would otherwise meet a narrowed layout holding just one of its columns, and resolve.
  const bool clear = for_each_outer_expr(
      select, [&](const Expr& expr) { return !has_ambiguous_column_ref(expr, layout); });
  if (!clear) return std::nullopt;

  JoinNeededColumns needed;
  for_each_outer_expr(select, [&](const Expr& expr) {
    collect_column_refs(expr, layout, needed.output);
    return true;
  });
  sort_unique(needed.output);
  // ON columns join only this copy: with t(id, a) and u(id, b), `SELECT a, b` joined on t.id =
  // u.id gives output {1, 3} but decodes {0, 1, 2, 3}.
  std::vector<std::size_t> all = needed.output;
  for (const JoinClause& join : select.joins) {
    if (join.on_clause) collect_column_refs(*join.on_clause, layout, all);
  }
  sort_unique(all);

  // Sized up front so that a source nothing reads still has its own, empty, list.
  needed.per_source.resize(sources.size());
  std::size_t source = 0;
  std::size_t offset = 0;
  for (std::size_t p : all) {
    // Positions ascend, so source and offset only move forward. With tables of 2 and 3 columns,
    // position 3 passes the first table (offset 2) and becomes position 1 of the second.
    while (source + 1 < sources.size() && p >= offset + sources[source].table->columns.size()) {
      offset += sources[source].table->columns.size();
      ++source;
    }
    needed.per_source[source].push_back(p - offset);
  }
  return needed;
}

std::vector<ColumnSchema> select_schema_columns(std::span<const ColumnSchema> columns,
                                                std::span<const std::size_t> positions) {
  std::vector<ColumnSchema> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(columns[p]);
  return out;
}

}  // namespace keldorn::sql
