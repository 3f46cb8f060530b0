/*
 * Answers its questions from the parsed tree alone and changes none of it. In plan_ctes,
 * simple_entry first screens the entry and reports which columns it exposes, then the body is
 * screened, and references_served compares the body's column names with those columns. Only when
 * all of that passes is a copy of the body rewritten to read the entry's table directly.
 * select_has_subquery serves both screenings.
 */
#include "keldorn-sql/executor/cte/cte_references.h"

#include <string>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {
namespace {

using base::ascii_iequals;

bool expr_has_subquery(const Expr& e) {
  return contains_subquery(e);
}

bool has_qualified_column(const Expr& e) {
  bool found = false;
  visit_expr_tree(e, [&](const Expr& node) {
    found = node.kind() == Expr::Kind::QualifiedColumn;
    return !found;
  });
  return found;
}

// The entry's columns a merged body may read: all of them (nothing) or these names.
using ProjectedColumns = std::optional<std::vector<std::string>>;

// Without a list every name passes, even one the table may lack, so a true result does not prove
// that the column exists.
bool projects(const ProjectedColumns& columns, const std::string& name) {
  if (!columns) return true;
  for (const std::string& c : *columns) {
    if (c == name) return true;
  }
  return false;
}

// Whether every column reference of the body's expressions is one the entry serves.
bool references_served(const SelectStmt& body, const ProjectedColumns& columns,
                       std::string_view qualifier) {
  bool served = true;
  walk_select_exprs(body, [&](const Expr& node) {
    if (const auto* c = node.get_if<Expr::Column>()) {
      served = projects(columns, c->name);
    } else if (const auto* q = node.get_if<Expr::QualifiedColumn>()) {
      // The qualifier has to be the one name the body gives the entry: with FROM c AS x, x.a is
      // served and c.a is not.
      served = ascii_iequals(q->table, qualifier) && projects(columns, q->column);
    }
    return served;
  });
  return served;
}

// The entry's SELECT when it is simple enough to merge: one table, no shaping clause,
// no subquery, a WHERE without qualified names, a select list of distinct bare columns
// or a lone *.
const SelectStmt* simple_entry(const CteDefinition& entry, ProjectedColumns& columns) {
  // Column aliases rename the entry's outputs, and the merge has no step that would carry such a
  // rename into the body's expressions.
  if (!entry.column_aliases.empty() || entry.body.kind() != SelectBody::Kind::Select) {
    return nullptr;
  }
  const SelectStmt& s = *std::get<Box<SelectStmt>>(entry.body.node);
  // Each of these clauses fixes the entry's rows before the body sees them. With LIMIT 5 in the
  // entry and a WHERE in the body, a merged statement would filter first and limit afterwards,
  // giving other rows.
  if (!s.from || !s.joins.empty() || !s.group_by.empty() || s.distinct || s.having || s.limit ||
      s.offset || !s.order_by.empty() || s.from_subquery || s.from_args || s.from_json_table ||
      select_has_subquery(s)) {
    return nullptr;
  }
  // The merged table goes by the body's name for the entry, so t.a from the entry's own WHERE
  // would no longer match its qualifier.
  if (s.where_clause && has_qualified_column(*s.where_clause)) return nullptr;
  if (s.columns.size() == 1 && s.columns[0].kind == SelectItem::Kind::AllColumns) {
    columns.reset();
    return &s;
  }
  std::vector<std::string> names;
  for (const SelectItem& item : s.columns) {
    // An aliased item would give the body a name that the underlying table does not have.
    if (item.kind != SelectItem::Kind::Expr || item.alias) return nullptr;
    const auto* column = item.expr.get_if<Expr::Column>();
    if (column == nullptr) return nullptr;
    // A list such as a, a is refused, as the body's reference to a would have two candidates.
    for (const std::string& earlier : names) {
      if (earlier == column->name) return nullptr;
    }
    names.push_back(column->name);
  }
  columns = std::move(names);
  return &s;
}

}  // namespace

// LIMIT and OFFSET are not looked into. plan_ctes tests them separately for the body, and
// simple_entry refuses an entry that has either.
bool select_has_subquery(const SelectStmt& stmt) {
  if (stmt.where_clause && expr_has_subquery(*stmt.where_clause)) return true;
  if (stmt.having && expr_has_subquery(*stmt.having)) return true;
  for (const SelectItem& item : stmt.columns) {
    if (item.kind == SelectItem::Kind::Expr && expr_has_subquery(item.expr)) return true;
  }
  for (const OrderByItem& item : stmt.order_by) {
    if (expr_has_subquery(item.expr)) return true;
  }
  for (const Expr& e : stmt.group_by) {
    if (expr_has_subquery(e)) return true;
  }
  for (const JoinClause& join : stmt.joins) {
    if (join.on_clause && expr_has_subquery(*join.on_clause)) return true;
  }
  return false;
}

bool query_references_name(const SelectBody& body, std::string_view name) {
  const SelectBody* at = &body;
  // The loop follows right branches and recursion handles left ones, so stack depth grows only
  // with nesting on the left.
  while (at->kind() == SelectBody::Kind::Compound) {
    const CompoundSelect& compound = *std::get<Box<CompoundSelect>>(at->node);
    if (query_references_name(compound.left, name)) return true;
    at = &compound.right;
  }
  if (at->kind() != SelectBody::Kind::Select) return false;
  const SelectStmt& select = *std::get<Box<SelectStmt>>(at->node);
  if (select.from && ascii_iequals(*select.from, name)) return true;
  for (const JoinClause& join : select.joins) {
    // A derived table or JSON table in a join is no reference to an entry, whatever its name field
    // holds.
    if (!join.table.derived && !join.table.json_table && ascii_iequals(join.table.name, name)) {
      return true;
    }
  }
  return false;
}

std::optional<SelectBody> plan_ctes(const SelectQuery& query) {
  if (query.ctes.size() != 1 || query.recursive) return std::nullopt;
  const CteDefinition& entry = query.ctes[0];
  ProjectedColumns columns;
  const SelectStmt* s = simple_entry(entry, columns);
  if (s == nullptr || query.body.kind() != SelectBody::Kind::Select) return std::nullopt;
  const SelectStmt& m = *std::get<Box<SelectStmt>>(query.body.node);
  if (!m.from || m.from_subquery || m.from_json_table || !ascii_iequals(*m.from, entry.name) ||
      !m.joins.empty() || m.from_args || select_has_subquery(m)) {
    return std::nullopt;
  }
  if ((m.limit && expr_has_subquery(*m.limit)) || (m.offset && expr_has_subquery(*m.offset))) {
    return std::nullopt;
  }
  const std::string qualifier = m.from_alias ? *m.from_alias : entry.name;
  if (!references_served(m, columns, qualifier)) return std::nullopt;

  SelectStmt merged = m;
  merged.columns.clear();
  for (const SelectItem& item : m.columns) {
    // With the entry SELECT a, b FROM t, a * in the body must become a, b, since a * over t could
    // bring in further columns. If the entry was itself a *, the item stays as it is.
    if (item.kind == SelectItem::Kind::AllColumns && columns) {
      merged.columns.insert(merged.columns.end(), s->columns.begin(), s->columns.end());
    } else {
      merged.columns.push_back(item);
    }
  }
  merged.from = s->from;
  // The alias is set even if the body had none, so that c.a still resolves once FROM names t
  // instead of c.
  merged.from_alias = qualifier;
  // If only the body has a WHERE, neither branch runs, because the copy already holds it.
  if (s->where_clause && m.where_clause) {
    merged.where_clause = Expr(Expr::BinaryOp{Box<Expr>(*s->where_clause), BinaryOperator::And,
                                              Box<Expr>(*m.where_clause)});
  } else if (s->where_clause) {
    merged.where_clause = s->where_clause;
  }
  SelectBody body;
  body.node = Box<SelectStmt>(std::move(merged));
  return body;
}

}  // namespace keldorn::sql
