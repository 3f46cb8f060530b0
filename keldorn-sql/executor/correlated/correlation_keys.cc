/*
 * Sorts the AND-ed conjuncts of a subquery's WHERE by which table they read. Each conjunct is
 * first tested as a correlation key, an equality with the outer column on either side.
 * split_correlation_keys keeps the keys and joins the rest into a residual, while
 * split_correlated_conjuncts drops the keys and divides the rest by whether it reads the outer
 * row. Both rest on the same name rule: a name the inner table claims belongs to it and hides the
 * outer one.
 */
#include "keldorn-sql/executor/correlated/correlation_keys.h"

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/correlated/select_on_rows.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/planner/conjuncts.h"

namespace keldorn::sql {
namespace {

struct NamedColumn {
  std::size_t position = 0;
  std::uint8_t collation = 0;
};

// The outer column an operand names, if it names one the inner table does not claim.
std::optional<NamedColumn> outer_column_of(const Expr& e, const OuterSource& outer,
                                           const InnerSource& inner) {
  std::optional<std::size_t> position;
  if (const auto* c = e.get_if<Expr::Column>()) {
    // A bare name goes to the inner table first: if both tables have id, a plain id is not an
    // outer column.
    if (table_has_column(c->name, *inner.table)) return std::nullopt;
    position = column_position(*outer.table, c->name);
  } else if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    const std::string qualifier = base::ascii_lower(q->table);
    // When both tables are t and the inner one has no alias, t.x is inner. Once the inner one is
    // aliased u it no longer answers to t, and t.x is outer.
    if (!names_outer_source(qualifier, outer) || names_inner_source(qualifier, inner)) {
      return std::nullopt;
    }
    position = column_position(*outer.table, q->column);
  }
  if (!position) return std::nullopt;
  return NamedColumn{*position,
                     static_cast<std::uint8_t>(outer.table->columns[*position].collation)};
}

std::optional<NamedColumn> inner_column_of(const Expr& e, const InnerSource& inner) {
  std::optional<std::size_t> position;
  if (const auto* c = e.get_if<Expr::Column>()) {
    position = column_position(*inner.table, c->name);
  } else if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    if (!names_inner_source(base::ascii_lower(q->table), inner)) return std::nullopt;
    position = column_position(*inner.table, q->column);
  }
  if (!position) return std::nullopt;
  return NamedColumn{*position,
                     static_cast<std::uint8_t>(inner.table->columns[*position].collation)};
}

// `left` must name an outer column and `right` an inner one; the key compares under
// the collation of whichever was written first.
std::optional<CorrelationKey> match_correlation_key(const Expr& left, const Expr& right,
                                                    const OuterSource& outer,
                                                    const InnerSource& inner, bool as_written) {
  auto o = outer_column_of(left, outer, inner);
  if (!o) return std::nullopt;
  auto i = inner_column_of(right, inner);
  if (!i) return std::nullopt;
  return CorrelationKey{inner.table->columns[i->position].name, o->position,
                        as_written ? o->collation : i->collation};
}

std::optional<CorrelationKey> key_of_conjunct(const Expr& conjunct, const OuterSource& outer,
                                              const InnerSource& inner) {
  const auto* op = conjunct.get_if<Expr::BinaryOp>();
  if (op == nullptr || op->op != BinaryOperator::Eq) return std::nullopt;
  // The second attempt swaps the operands and says so through as_written. For i.a = o.b the first
  // attempt fails, as i.a is no outer column; the second matches with as_written false and so
  // takes the collation of i.a, the column written first.
  if (auto key = match_correlation_key(*op->left, *op->right, outer, inner, true)) return key;
  return match_correlation_key(*op->right, *op->left, outer, inner, false);
}

bool reads_outer(const Expr& conjunct, const OuterSource& outer, const InnerSource& inner) {
  std::vector<ColumnRef> refs;
  collect_named_column_refs(conjunct, refs);
  for (const ColumnRef& ref : refs) {
    // A bare name counts as outer when the outer table has it and the inner one does not; a name
    // found in neither table does not count.
    if (!ref.qualifier) {
      if (!table_has_column(ref.name, *inner.table) && table_has_column(ref.name, *outer.table)) {
        return true;
      }
    } else if (names_outer_source(*ref.qualifier, outer) &&
               !names_inner_source(*ref.qualifier, inner)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool table_has_column(std::string_view name, const TableSchema& table) {
  // Only the argument is folded, so a match relies on schema names being stored in lower case.
  const std::string lowered = base::ascii_lower(name);
  for (const ColumnSchema& c : table.columns) {
    if (c.name == lowered) return true;
  }
  return false;
}

std::optional<std::size_t> column_position(const TableSchema& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (base::ascii_iequals(table.columns[i].name, name)) return i;
  }
  return std::nullopt;
}

bool names_outer_source(std::string_view qualifier, const OuterSource& outer) {
  // The table name is compared exactly, which is why callers lower-case the qualifier first; the
  // alias is kept as written and so is folded here.
  if (qualifier == outer.table->name) return true;
  return outer.alias && base::ascii_iequals(*outer.alias, qualifier);
}

bool names_inner_source(std::string_view qualifier, const InnerSource& inner) {
  return base::ascii_iequals(inner.alias ? std::string_view(*inner.alias) : inner.table->name,
                             qualifier);
}

void collect_named_column_refs(const Expr& e, std::vector<ColumnRef>& out) {
  if (const auto* c = e.get_if<Expr::Column>()) {
    out.push_back({base::ascii_lower(c->name), std::nullopt});
    return;
  }
  if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    out.push_back({base::ascii_lower(q->column), base::ascii_lower(q->table)});
    return;
  }
  // A column reference is a leaf; other expressions are searched operand by operand, so out
  // receives references in the order the operands are visited, duplicates included.
  for_each_operand(
      e,
      [&](const Expr& operand) {
        collect_named_column_refs(operand, out);
        return true;
      },
      [](const Box<SelectStmt>&) { return true; });
}

// For i.a = o.x AND i.b > 3 AND i.c < o.y this yields one key, on a, and a residual of the other
// two conjuncts. The residual may therefore still read the outer row.
CorrelationKeySplit split_correlation_keys(const Expr& predicate, const OuterSource& outer,
                                           const InnerSource& inner) {
  CorrelationKeySplit split;
  std::vector<Expr> rest;
  for (const Expr* conjunct : split_conjuncts(predicate)) {
    if (auto key = key_of_conjunct(*conjunct, outer, inner)) {
      split.keys.push_back(std::move(*key));
    } else {
      rest.push_back(*conjunct);
    }
  }
  split.residual = join_conjuncts(std::move(rest));
  return split;
}

CorrelatedConjunctSplit split_correlated_conjuncts(const std::optional<Expr>& predicate,
                                                   const OuterSource& outer,
                                                   const InnerSource& inner) {
  CorrelatedConjunctSplit split;
  if (!predicate) return split;
  std::vector<Expr> inner_only;
  for (const Expr* conjunct : split_conjuncts(*predicate)) {
    // Keys appear in neither output, so a caller that needs them must also call
    // split_correlation_keys. From i.a = o.x AND i.b > 3 AND i.c < o.y the first conjunct is
    // dropped, the second joins inner_filter and the third goes to outer_referencing.
    if (key_of_conjunct(*conjunct, outer, inner)) continue;
    if (reads_outer(*conjunct, outer, inner)) {
      split.outer_referencing.push_back(*conjunct);
    } else {
      inner_only.push_back(*conjunct);
    }
  }
  split.inner_filter = join_conjuncts(std::move(inner_only));
  return split;
}

}  // namespace keldorn::sql
