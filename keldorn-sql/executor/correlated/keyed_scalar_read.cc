#include "keldorn-sql/executor/correlated/keyed_scalar_read.h"

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

// Replaces each column reference of the key expression by the outer row's position it
// reads; false when one names the inner table or no outer column.
bool outer_positions_in_place(Expr& e, const CorrelationScope& scope, const InnerSource& inner) {
  std::optional<SqlResult<std::optional<OuterColumn>>> found;
  if (const auto* c = e.get_if<Expr::Column>()) {
    if (table_has_column(c->name, *inner.table)) return false;
    found = find_outer_column(scope, c->name);
  } else if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    if (names_inner_source(base::ascii_lower(q->table), inner)) return false;
    found = find_outer_qualified_column(scope, q->table, q->column);
  } else {
    return for_each_operand(
        e, [&](Expr& operand) { return outer_positions_in_place(operand, scope, inner); },
        [](Box<SelectStmt>& select) { return !select; });
  }
  if (!*found || !**found) return false;
  e = Expr(Expr::InputRef{(**found)->position, static_cast<Collation>((**found)->collation)});
  return true;
}

}  // namespace

std::shared_ptr<const KeyedScalarRead> KeyedScalarRead::prepare(const Catalog& catalog,
                                                                const CteScope* ctes,
                                                                const CorrelationScope& scope,
                                                                const Expr& node) {
  const auto* scalar = node.get_if<Expr::ScalarSubquery>();
  if (scalar == nullptr) return nullptr;
  const SelectStmt& sub = *scalar->subquery;
  const CteScope no_ctes;
  const TableSchema* table = subquery_table(sub, catalog, ctes ? *ctes : no_ctes);
  if (table == nullptr || table->primary_key.size() != 1 || !is_simple_subquery(sub) ||
      sub.columns.size() != 1 || sub.columns[0].kind != SelectItem::Kind::Expr ||
      contains_aggregate(sub.columns[0].expr, true) || !sub.where_clause) {
    return nullptr;
  }
  const auto* eq = sub.where_clause->get_if<Expr::BinaryOp>();
  if (eq == nullptr || eq->op != BinaryOperator::Eq) return nullptr;
  const InnerSource inner = inner_source_of(sub, *table);
  const std::string& key_name = table->columns[table->primary_key[0]].name;
  auto names_key = [&](const Expr& e) {
    if (const auto* c = e.get_if<Expr::Column>()) return ascii_iequal(c->name, key_name);
    const auto* q = e.get_if<Expr::QualifiedColumn>();
    return q != nullptr && names_inner_source(base::ascii_lower(q->table), inner) &&
           ascii_iequal(q->column, key_name);
  };
  const bool key_left = names_key(*eq->left);
  if (!key_left && !names_key(*eq->right)) return nullptr;
  Expr key = key_left ? *eq->right : *eq->left;
  if (!outer_positions_in_place(key, scope, inner)) return nullptr;
  SelectStmt by_key = sub;
  by_key.where_clause = Expr(Expr::BinaryOp{key_left ? eq->left : eq->right, BinaryOperator::Eq,
                                            Box<Expr>(Expr(Expr::Parameter{1}))});
  auto lookup = PointLookup::compile(catalog, by_key);
  if (!lookup) return nullptr;
  auto read = std::make_shared<KeyedScalarRead>();
  read->lookup_ = std::move(*lookup);
  read->key_ = std::move(key);
  return read;
}

SqlResult<std::optional<Value>> KeyedScalarRead::value(const TableReader& from,
                                                       const EvalContext& context) const {
  auto key = eval_expr(key_, context);
  if (!key) return std::unexpected(std::move(key.error()));
  if (key->tag() == ValueTag::Text) return std::nullopt;
  QueryResult result;
  auto read = lookup_.run(from, std::span<const Value>(&*key, 1), result);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  if (result.rows.empty() || result.rows[0].empty()) return Value::null();
  return std::move(result.rows[0][0]);
}

}  // namespace keldorn::sql
