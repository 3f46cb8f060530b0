// Matching an index expression against a WHERE operand. Identity compares the full
// structural renderings (name case, qualifiers and operand order kept); the canonical
// form forgives what cannot change the value: function-name case, a table qualifier,
// and the order of the operands of + * AND OR.
#pragma once

#include <optional>
#include <string>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

// The canonical form serialised without loss: two forms are equal exactly when their
// texts are.
struct CanonicalExpr {
  std::string form;
  bool operator==(const CanonicalExpr&) const = default;
};

CanonicalExpr canonical_expression(const Expr& expr);
bool canonical_expression_eq(const CanonicalExpr& a, const CanonicalExpr& b);

// The full structural renderings are equal.
bool identical_expressions(const Expr& a, const Expr& b);

// The type an index expression's values have when it is known from its shape alone.
std::optional<DataType> index_expression_type(const Expr& expr);

// Any $n placeholder, subqueries included.
bool contains_parameter(const Expr& expr);

}  // namespace keldorn::sql
