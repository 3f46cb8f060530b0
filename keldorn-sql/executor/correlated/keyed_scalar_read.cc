/*
 * Recognises a scalar subquery that fetches one row by a single-column primary key, and answers it
 * per outer row with a point lookup. prepare checks the shape, rewrites the key expression to read
 * the outer row by position and compiles the subquery with a parameter in place of that
 * expression. For each row, value computes the key through key_value and passes it as that
 * parameter. A null pointer from prepare rejects the subquery as a whole, while an empty result
 * from value declines just the current row.
 */
#include "keldorn-sql/executor/correlated/keyed_scalar_read.h"

#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/executor/helpers/assignment_program.h"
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
    // An unqualified name belongs to the inner table first, as SQL scoping has it, so a key
    // expression using such a name depends on the inner row and cannot be computed beforehand.
    if (table_has_column(c->name, *inner.table)) return false;
    found = find_outer_column(scope, c->name);
  } else if (const auto* q = e.get_if<Expr::QualifiedColumn>()) {
    if (names_inner_source(base::ascii_lower(q->table), inner)) return false;
    found = find_outer_qualified_column(scope, q->table, q->column);
  } else {
    // A nested SELECT inside the key expression stops the walk with false. Operands visited
    // earlier may already be rewritten by then, so the caller must pass a copy and drop it on
    // failure.
    return for_each_operand(
        e, [&](Expr& operand) { return outer_positions_in_place(operand, scope, inner); },
        [](Box<SelectStmt>& select) { return !select; });
  }
  if (!*found || !**found) return false;
  e = Expr(Expr::InputRef{(**found)->position, static_cast<Collation>((**found)->collation)});
  return true;
}

std::optional<std::size_t> input_position(const Expr& e) {
  const auto* input = e.get_if<Expr::InputRef>();
  if (input == nullptr) return std::nullopt;
  return input->index;
}

std::optional<std::int64_t> integer_literal(const Expr& e) {
  const auto* literal = e.get_if<Expr::Literal>();
  if (literal == nullptr || literal->value.tag() != ValueTag::Integer) return std::nullopt;
  return literal->value.as_integer();
}

// The key as one outer column alone, or plus, minus or times an INTEGER literal (the
// literal on either side of + and *), in the fast forms of SET values.
std::optional<KeyedScalarRead::FastKey> fast_key_form(const Expr& key) {
  if (auto alone = input_position(key)) return KeyedScalarRead::FastKey{*alone, {}};
  const auto* op = key.get_if<Expr::BinaryOp>();
  if (op == nullptr) return std::nullopt;
  std::uint8_t kind = 0;
  if (op->op == BinaryOperator::Add) kind = 1;
  if (op->op == BinaryOperator::Sub) kind = 2;
  if (op->op == BinaryOperator::Mul) kind = 3;
  if (kind == 0) return std::nullopt;
  auto input = input_position(*op->left);
  auto literal = integer_literal(*op->right);
  // Retried with the sides swapped, except for minus, where order matters. With the outer column
  // at position 3, both o.x * 2 and 2 * o.x give input 3, kind 3 and literal 2, whereas 10 - o.x
  // has no fast form and goes to the evaluator.
  if ((!input || !literal) && kind != 2) {
    input = input_position(*op->right);
    literal = integer_literal(*op->left);
  }
  if (!input || !literal) return std::nullopt;
  return KeyedScalarRead::FastKey{*input, AssignmentProgram{kind, *literal}};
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
  // One key column under one equality can match at most one row, which is what makes a single read
  // enough. Aggregates are refused because they give a value even when no row matches, such as 0
  // for COUNT.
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
    if (const auto* c = e.get_if<Expr::Column>()) return base::ascii_iequals(c->name, key_name);
    const auto* q = e.get_if<Expr::QualifiedColumn>();
    return q != nullptr && names_inner_source(base::ascii_lower(q->table), inner) &&
           base::ascii_iequals(q->column, key_name);
  };
  // When both sides name the key, as in id = id, the left one is taken as the key and the right
  // one is then refused by outer_positions_in_place.
  const bool key_left = names_key(*eq->left);
  if (!key_left && !names_key(*eq->right)) return nullptr;
  Expr key = key_left ? *eq->right : *eq->left;
  if (!outer_positions_in_place(key, scope, inner)) return nullptr;
  // `eq` points into `sub`, not into this copy, so it stays valid while the copy's WHERE is
  // replaced. The key column ends up on the left whichever side it was written on.
  SelectStmt by_key = sub;
  by_key.where_clause = Expr(Expr::BinaryOp{key_left ? eq->left : eq->right, BinaryOperator::Eq,
                                            Box<Expr>(Expr(Expr::Parameter{1}))});
  auto lookup = PointLookup::compile(catalog, by_key);
  if (!lookup) return nullptr;
  auto read = std::make_shared<KeyedScalarRead>();
  read->lookup_ = std::move(*lookup);
  read->fast_key_ = fast_key_form(key);
  read->key_ = std::move(key);
  return read;
}

// The fast form is only a shortcut: key_ holds the same expression and answers whenever the
// shortcut gives no result. With kind 2 and literal 1, a column value of 8 gives the key 7 without
// the evaluator.
SqlResult<Value> KeyedScalarRead::key_value(const EvalContext& context) const {
  if (fast_key_ && fast_key_->input < context.row.size()) {
    const Value& column = context.row[fast_key_->input];
    if (fast_key_->program.kind == 0) return column;
    auto computed = run_fast_assignment(fast_key_->program, column, {});
    if (!computed) return std::unexpected(std::move(computed.error()));
    // An empty result is not an error; it falls through to eval_expr below.
    if (*computed) return std::move(**computed);
  }
  return eval_expr(key_, context);
}

SqlResult<std::optional<Value>> KeyedScalarRead::value(const TableReader& from,
                                                       const EvalContext& context) const {
  auto key = key_value(context);
  if (!key) return std::unexpected(std::move(key.error()));
  // None differs from a NULL value here: none hands the row to the general binding, while NULL
  // would be taken as the subquery's answer.
  if (key->tag() == ValueTag::Text) return std::nullopt;
  Value value;
  auto read = lookup_.run_first_value(from, std::span<const Value>(&*key, 1), value);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  return value;
}

}  // namespace keldorn::sql
