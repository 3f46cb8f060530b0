/*
 * Classifies a parsed subquery by matching its FROM, WHERE and select list against the catalog and
 * the outer table. The inner relation comes first: subquery_table or subquery_view finds it, and
 * the correlation tests take its schema as their inner argument. inner_source_of pairs that schema
 * with the subquery's alias, so the key list and the test for further outer references split WHERE
 * against the same source. The IN tests share one column resolver, so the column judged keyable is
 * the one whose collation is reported. No state is kept between calls.
 */
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

bool plain_expression(const Expr& e) {
  return !contains_subquery(e) && !contains_volatile_call(e);
}

}  // namespace

bool subquery_reads_outer_source(const SelectStmt& subquery, const OuterSource& outer,
                                 const Catalog& catalog) {
  if (!subquery.from) return false;
  const std::string from = base::ascii_lower(*subquery.from);
  const TableSchema* table = get_table(catalog, from);
  // With neither a table nor a view of that name there is nothing to resolve names against, so the
  // answer is false.
  if (table == nullptr && get_view(catalog, from) == nullptr) return false;
  // An alias replaces the table name: under FROM t AS x the inner name is x, so t.a can still
  // refer to an outer t.
  const std::string inner_name =
      subquery.from_alias ? base::ascii_lower(*subquery.from_alias) : from;
  std::vector<ColumnRef> refs;
  if (subquery.where_clause) collect_named_column_refs(*subquery.where_clause, refs);
  for (const SelectItem& item : subquery.columns) {
    if (item.kind == SelectItem::Kind::Expr) collect_named_column_refs(item.expr, refs);
  }
  for (const ColumnRef& ref : refs) {
    if (!ref.qualifier) {
      // An unqualified name belongs to the inner table first. With inner columns (a) and outer
      // columns (a, b), a is inner and only b reads the outer row. Over a view table is null, so
      // only qualified names can answer true.
      if (table != nullptr && !table_has_column(ref.name, *table) &&
          table_has_column(ref.name, *outer.table)) {
        return true;
      }
    } else if (*ref.qualifier != inner_name && names_outer_source(*ref.qualifier, outer) &&
               table_has_column(ref.name, *outer.table)) {
      return true;
    }
  }
  return false;
}

bool is_simple_subquery(const SelectStmt& s) {
  if (!s.joins.empty() || s.from_subquery || s.from_args || s.from_json_table) return false;
  // These clauses act per outer row, which one shared read cannot reproduce: LIMIT 1 would keep a
  // single row for all outer rows together.
  if (!s.group_by.empty() || !s.order_by.empty() || s.having || s.limit || s.offset) {
    return false;
  }
  if (s.where_clause && !plain_expression(*s.where_clause)) return false;
  for (const SelectItem& item : s.columns) {
    if (item.kind == SelectItem::Kind::Expr && !plain_expression(item.expr)) return false;
  }
  return true;
}

const TableSchema* subquery_table(const SelectStmt& subquery, const Catalog& catalog,
                                  const CteScope& ctes) {
  if (!subquery.from || subquery.from_subquery || subquery.from_args || subquery.from_json_table) {
    return nullptr;
  }
  const std::string from = base::ascii_lower(*subquery.from);
  // A WITH entry hides a catalog table of the same name, so it must be checked before the catalog.
  if (ctes.find(from) != nullptr) return nullptr;
  return get_table(catalog, from);
}

const ViewDef* subquery_view(const SelectStmt& subquery, const Catalog& catalog,
                             const CteScope& ctes) {
  if (!subquery.from || subquery.from_subquery || subquery.from_args || subquery.from_json_table) {
    return nullptr;
  }
  const std::string from = base::ascii_lower(*subquery.from);
  // A table wins over a view of the same name, so for the same arguments at most one of
  // subquery_table and subquery_view returns non-null.
  if (ctes.find(from) != nullptr || get_table(catalog, from) != nullptr) return nullptr;
  return get_view(catalog, from);
}

InnerSource inner_source_of(const SelectStmt& subquery, const TableSchema& table) {
  // The result points at the caller's schema, which must outlive it.
  return InnerSource{&table, subquery.from_alias};
}

std::vector<CorrelationKey> correlation_keys_of(const SelectStmt& subquery,
                                                const TableSchema& inner,
                                                const OuterSource& outer) {
  if (!subquery.where_clause) return {};
  return split_correlation_keys(*subquery.where_clause, outer, inner_source_of(subquery, inner))
      .keys;
}

SqlResult<std::size_t> resolve_subquery_column(const Expr& item, const TableSchema& inner) {
  const Expr* e = &item;
  while (const auto* c = e->get_if<Expr::Collate>()) e = &*c->expr;
  std::string_view name;
  if (const auto* c = e->get_if<Expr::Column>()) {
    name = c->name;
  } else if (const auto* q = e->get_if<Expr::QualifiedColumn>()) {
    name = q->column;
  } else {
    return std::unexpected(SqlError::unsupported("complex IN subquery column"));
  }
  if (auto position = column_position(inner, name)) return *position;
  return std::unexpected(SqlError::column_not_found(std::string(name)));
}

bool is_keyable_in_subquery(const SelectStmt& subquery, const TableSchema& inner) {
  if (!is_simple_subquery(subquery)) return false;
  if (subquery.columns.size() != 1 || subquery.columns[0].kind != SelectItem::Kind::Expr) {
    return false;
  }
  // The resolver's error is dropped here: a computed item and an unknown column both just give
  // false.
  return resolve_subquery_column(subquery.columns[0].expr, inner).has_value();
}

bool has_extra_correlated_conjuncts(const SelectStmt& subquery, const OuterSource& outer,
                                    const TableSchema& inner) {
  return !split_correlated_conjuncts(subquery.where_clause, outer, inner_source_of(subquery, inner))
              .outer_referencing.empty();
}

SqlResult<std::uint8_t> in_subquery_collation(std::span<const SelectItem> items,
                                              const TableSchema& inner) {
  if (items.empty() || items[0].kind != SelectItem::Kind::Expr) {
    return std::unexpected(SqlError::unsupported("complex IN subquery column"));
  }
  // Resolved before any collation is chosen, so an unknown column fails even under an explicit
  // COLLATE, and the position is valid for the fallback below.
  auto position = resolve_subquery_column(items[0].expr, inner);
  if (!position) return std::unexpected(std::move(position.error()));
  std::uint8_t collation = explicit_collation(items[0].expr);
  if (collation == kNoCollation) {
    collation = derived_collation(items[0].expr, build_column_map(inner.columns));
  }
  if (collation == kNoCollation) {
    collation = static_cast<std::uint8_t>(inner.columns[*position].collation);
  }
  return collation;
}

}  // namespace keldorn::sql
