/*
 * Folds the outer SELECT into the view's block by building one new statement: the body gives FROM,
 * the joins and its own WHERE, the outer statement gives the rest. Checks on both blocks run
 * first, then the body's select list becomes a table of view columns, and one substitution object
 * rewrites the outer clauses through it. The first clause that cannot be rewritten ends the
 * attempt with no result. The rewriting works on copies, so neither input statement changes.
 */
#include "keldorn-sql/executor/select/expand_join_view.h"

#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/name_map.h"

namespace keldorn::sql {
namespace {

// One column the view exposes: its lookup key, the name the view's rows show, and the
// column reference of the body that gives it.
struct ViewColumn {
  std::string key;
  std::string shown;
  // Points into the body's select list, so the parsed view has to outlive the column table.
  const Expr* source = nullptr;
};

bool plain_table(const FromSource& source) {
  return !source.derived && !source.args && !source.json_table;
}

// A base table of the catalog that no WITH entry of the statement hides.
bool names_base_table(const Catalog& catalog, const CteScope& ctes, const std::string& written) {
  const std::string name = ascii_lower(written);
  if (get_table_ci(catalog, name) == nullptr || get_view(catalog, name) != nullptr) return false;
  // After the merge the body's table names are resolved in the outer statement's scope. In WITH
  // orders AS (...) SELECT id FROM v, a view over the table orders would then read the CTE's rows,
  // so a shared name declines.
  for (const auto& [entry, rows] : ctes.entries) {
    if (ascii_lower(entry) == name) return false;
  }
  return true;
}

bool reads_base_tables_only(const SelectStmt& body, const Catalog& catalog, const CteScope& ctes) {
  if (!body.from || body.from_subquery || body.from_args || body.from_json_table) return false;
  if (!names_base_table(catalog, ctes, *body.from)) return false;
  for (const JoinClause& join : body.joins) {
    if (!plain_table(join.table) || !names_base_table(catalog, ctes, join.table.name)) {
      return false;
    }
  }
  return true;
}

// The view's columns, when every item is a column reference with distinct names.
std::optional<std::vector<ViewColumn>> projected_columns(const SelectStmt& body,
                                                         const ViewDef& view) {
  if (body.columns.empty()) return std::nullopt;
  // Aliases are matched to items by position, so the lengths have to agree before the loop indexes
  // the list.
  if (!view.column_aliases.empty() && view.column_aliases.size() != body.columns.size()) {
    return std::nullopt;
  }
  std::vector<ViewColumn> columns;
  NameSet keys;
  for (std::size_t i = 0; i < body.columns.size(); ++i) {
    const SelectItem& item = body.columns[i];
    if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
    std::string shown;
    if (const auto* column = item.expr.get_if<Expr::Column>()) {
      shown = column->name;
    } else if (const auto* qualified = item.expr.get_if<Expr::QualifiedColumn>()) {
      shown = qualified->column;
    } else {
      return std::nullopt;
    }
    if (item.alias) shown = *item.alias;
    // The later name wins: for v(x) AS SELECT a.id AS y, shown goes from id to y to x, and the key
    // is x.
    if (!view.column_aliases.empty()) shown = view.column_aliases[i];
    std::string key = ascii_lower(shown);
    // SELECT a.id, b.id exposes id twice, and an outer id could then mean either column, so the
    // second insert declines the view.
    if (!keys.insert(key).second) return std::nullopt;
    columns.push_back(ViewColumn{std::move(key), std::move(shown), &item.expr});
  }
  return columns;
}

// Replaces the outer statement's references to view columns. A reference it cannot
// place (another qualifier, an unexposed name, a subquery) makes the whole merge fail.
class ViewColumnSubstitution {
 public:
  ViewColumnSubstitution(const std::vector<ViewColumn>& columns, std::string label,
                         NameSet output_aliases)
      : columns_(columns), label_(std::move(label)), output_aliases_(std::move(output_aliases)) {}

  // `outputs_visible`: the clause may name the outer select list's aliases.
  bool substitute(Expr& e, bool outputs_visible) {
    if (const auto* column = e.get_if<Expr::Column>()) {
      // A replacement returns at once, so the inserted reference is not looked up again. If the
      // view shows t.b as a and t.a as b, an outer a becomes t.b and stays so.
      if (const ViewColumn* found = find(column->name)) return replace(e, *found);
      return outputs_visible && output_aliases_.contains(column->name);
    }
    if (const auto* qualified = e.get_if<Expr::QualifiedColumn>()) {
      if (ascii_lower(qualified->table) != label_) return false;
      const ViewColumn* found = find(ascii_lower(qualified->column));
      return found != nullptr && replace(e, *found);
    }
    // Other nodes are rewritten through their operands: in a + b both references are replaced in
    // place, and one that cannot be placed fails the whole expression.
    return for_each_operand(
        e, [&](Expr& operand) { return substitute(operand, outputs_visible); },
        [](Box<SelectStmt>&) { return false; });
  }

  std::size_t replaced() const { return replaced_; }

 private:
  const ViewColumn* find(const std::string& key) const {
    for (const ViewColumn& column : columns_) {
      if (column.key == key) return &column;
    }
    return nullptr;
  }

  bool replace(Expr& e, const ViewColumn& column) {
    e = *column.source;
    ++replaced_;
    return true;
  }

  // Held by reference: the caller's vector has to stay alive and unchanged while this object is in
  // use.
  const std::vector<ViewColumn>& columns_;
  std::string label_;
  NameSet output_aliases_;
  std::size_t replaced_ = 0;
};

// The outer select list over the view's columns; an item that changes keeps the output
// name it had as written.
bool substitute_select_list(const SelectStmt& outer, const std::vector<ViewColumn>& columns,
                            ViewColumnSubstitution& substitution, std::vector<SelectItem>& out) {
  const std::vector<std::string> names = select_item_names(outer.columns);
  for (std::size_t i = 0; i < outer.columns.size(); ++i) {
    const SelectItem& item = outer.columns[i];
    if (item.kind == SelectItem::Kind::AllColumns) {
      for (const ViewColumn& column : columns) {
        out.push_back(SelectItem{SelectItem::Kind::Expr, *column.source, column.shown});
      }
      continue;
    }
    if (item.kind != SelectItem::Kind::Expr) return false;
    SelectItem copy = item;
    const std::size_t before = substitution.replaced();
    if (!substitution.substitute(copy.expr, false)) return false;
    // The count tells whether this item changed. With total standing for o.amount, SELECT total
    // becomes o.amount AS total, while an item without view columns gets no added alias.
    if (!copy.alias && substitution.replaced() != before) copy.alias = names[i];
    out.push_back(std::move(copy));
  }
  return true;
}

}  // namespace

std::optional<SelectStmt> expand_join_view(const SelectStmt& outer, const SelectStmt& body,
                                           const Catalog& catalog, const ViewDef& view,
                                           const CteScope& ctes) {
  if (!outer.joins.empty() || !outer.from || outer.from_subquery) return std::nullopt;
  // These clauses act on the view's rows before the outer WHERE does. Merging a body with LIMIT 10
  // would filter first and count ten rows afterwards, which can give a different result.
  if (body.distinct || !body.group_by.empty() || body.having || body.limit || body.offset ||
      !body.order_by.empty()) {
    return std::nullopt;
  }
  if (!reads_base_tables_only(body, catalog, ctes)) return std::nullopt;
  if (select_contains_subquery(body) || select_contains_subquery(outer)) return std::nullopt;
  auto columns = projected_columns(body, view);
  if (!columns) return std::nullopt;

  // An outer alias that is also a view column would leave ORDER BY and GROUP BY names
  // with two meanings.
  NameSet aliases;
  for (const SelectItem& item : outer.columns) {
    if (!item.alias) continue;
    std::string key = ascii_lower(*item.alias);
    for (const ViewColumn& column : *columns) {
      if (column.key == key) return std::nullopt;
    }
    aliases.insert(std::move(key));
  }
  // With an alias, the view's own name is no longer accepted as a qualifier: for FROM v AS x, x.id
  // is replaced and v.id declines the merge.
  ViewColumnSubstitution substitution(
      *columns, ascii_lower(outer.from_alias ? *outer.from_alias : *outer.from),
      std::move(aliases));

  SelectStmt merged;
  if (!substitute_select_list(outer, *columns, substitution, merged.columns)) return std::nullopt;
  // The body's alias comes along because its ON conditions and the substituted references are
  // written against it.
  merged.from = body.from;
  merged.from_alias = body.from_alias;
  merged.joins = body.joins;
  merged.distinct = outer.distinct;
  std::optional<Expr> where = outer.where_clause;
  if (where && !substitution.substitute(*where, false)) return std::nullopt;
  if (body.where_clause && where) {
    merged.where_clause =
        Expr(Expr::BinaryOp{Box<Expr>(*body.where_clause), BinaryOperator::And, Box<Expr>(*where)});
  } else if (body.where_clause) {
    merged.where_clause = body.where_clause;
  } else {
    merged.where_clause = std::move(where);
  }
  merged.group_by = outer.group_by;
  // GROUP BY, HAVING and ORDER BY may also name an output alias, which stays as written: in SELECT
  // id AS k FROM v GROUP BY k, the id in the list is replaced and k is left alone.
  for (Expr& e : merged.group_by) {
    if (!substitution.substitute(e, true)) return std::nullopt;
  }
  merged.having = outer.having;
  if (merged.having && !substitution.substitute(*merged.having, true)) return std::nullopt;
  merged.order_by = outer.order_by;
  for (OrderByItem& item : merged.order_by) {
    if (!substitution.substitute(item.expr, true)) return std::nullopt;
  }
  merged.limit = outer.limit;
  merged.offset = outer.offset;
  if (merged.limit && !substitution.substitute(*merged.limit, false)) return std::nullopt;
  if (merged.offset && !substitution.substitute(*merged.offset, false)) return std::nullopt;
  return merged;
}

}  // namespace keldorn::sql
