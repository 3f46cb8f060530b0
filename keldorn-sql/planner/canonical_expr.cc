/*
 * Turns expressions into text so that two can be matched by string equality, and reads a result
 * type off an expression's outer shape. canonical_form and canonical_node call each other once per
 * tree level: the first provides stack room, the second writes a letter for the node kind and then
 * length-prefixed parts. Kinds without a branch of their own fall back to the debug rendering, so
 * nothing inside them is normalised.
 */
#include "keldorn-sql/planner/canonical_expr.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/parser/tree_debug.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

using base::ascii_lower;

// Each part carries its length, so no concatenation of parts can read as another.
void append_part(std::string& out, std::string_view part) {
  // The parts "ab" and "c" give 2:ab1:c, while "a" and "bc" give 1:a2:bc.
  fmt::format_to(std::back_inserter(out), "{}:{}", part.size(), part);
}

bool commutes(BinaryOperator op) {
  return op == BinaryOperator::Add || op == BinaryOperator::Mul || op == BinaryOperator::And ||
         op == BinaryOperator::Or;
}

std::string canonical_form(const Expr& e);

std::string canonical_node(const Expr& e) {
  std::string out;
  if (const auto* lit = e.get_if<Expr::Literal>()) {
    out = "L";
    append_part(out, debug_string(e));
    (void)lit;
  } else if (const auto* col = e.get_if<Expr::Column>()) {
    out = "C";
    append_part(out, ascii_lower(col->name));
  } else if (const auto* qcol = e.get_if<Expr::QualifiedColumn>()) {
    // The same letter as a bare column and no qualifier, so t.A and a both become C1:a. Forms are
    // therefore comparable only between expressions over the same table.
    out = "C";
    append_part(out, ascii_lower(qcol->column));
  } else if (const auto* call = e.get_if<Expr::Function>()) {
    out = "F";
    append_part(out, ascii_lower(call->name));
    append_part(out, fmt::format("{}", call->args.size()));
    for (const Expr& arg : call->args) append_part(out, canonical_form(arg));
    // DISTINCT or a filter adds the whole call as written, so such a call never matches the plain
    // one, and matches another only when both are written alike.
    if (call->distinct || call->filter) append_part(out, debug_string(e));
  } else if (const auto* bin = e.get_if<Expr::BinaryOp>()) {
    std::string left = canonical_form(*bin->left);
    std::string right = canonical_form(*bin->right);
    // Operands are ordered by their forms: `b + a` has C1:b and C1:a, which swap to match `a + b`.
    // Only the two sides of one node are ordered, so `(a + b) + c` and `a + (b + c)` stay
    // different.
    if (commutes(bin->op) && right < left) std::swap(left, right);
    out = "B";
    append_part(out, binary_operator_name(bin->op));
    append_part(out, left);
    append_part(out, right);
  } else if (const auto* un = e.get_if<Expr::UnaryOp>()) {
    out = "U";
    append_part(out, unary_operator_name(un->op));
    append_part(out, canonical_form(*un->expr));
  } else if (const auto* cast = e.get_if<Expr::Cast>()) {
    out = "T";
    append_part(out, canonical_form(*cast->expr));
    // The dimension counts only for vectors; elsewhere it is written as 0, so a leftover value
    // cannot separate equal casts.
    std::uint16_t dim = cast->data_type.tag == ValueTag::Vector ? cast->data_type.dim : 0;
    append_part(out, fmt::format("{}/{}", static_cast<int>(cast->data_type.tag), dim));
  } else if (const auto* coll = e.get_if<Expr::Collate>()) {
    out = "K";
    append_part(out, canonical_form(*coll->expr));
    append_part(out, fmt::format("{}", static_cast<int>(coll->collation)));
  } else {
    out = "O";
    append_part(out, debug_string(e));
  }
  return out;
}

std::string canonical_form(const Expr& e) {
  return platform::with_stack_headroom([&] { return canonical_node(e); });
}

}  // namespace

CanonicalExpr canonical_expression(const Expr& expr) {
  return CanonicalExpr{canonical_form(expr)};
}

bool canonical_expression_eq(const CanonicalExpr& a, const CanonicalExpr& b) {
  return a.form == b.form;
}

bool identical_expressions(const Expr& a, const Expr& b) {
  return debug_string(a) == debug_string(b);
}

std::optional<DataType> index_expression_type(const Expr& expr) {
  // A collation leaves the value's type alone, so any number of COLLATE wrappers is peeled off
  // first.
  const Expr* e = &expr;
  while (const auto* coll = e->get_if<Expr::Collate>()) e = &*coll->expr;
  if (const auto* cast = e->get_if<Expr::Cast>()) {
    ValueTag tag = cast->data_type.tag;
    if (tag == ValueTag::Integer || tag == ValueTag::Real || tag == ValueTag::Text) {
      return cast->data_type;
    }
    // The outermost cast decides alone; what it wraps is not consulted.
    return std::nullopt;
  }
  if (const auto* call = e->get_if<Expr::Function>()) {
    static constexpr std::array<std::string_view, 11> kTextFunctions = {
        "HEX",    "TRIM",   "LOWER",  "UPPER",   "LTRIM",    "RTRIM",
        "SUBSTR", "CONCAT", "TYPEOF", "REPLACE", "SUBSTRING"};
    const std::string upper = base::ascii_upper(call->name);
    if (std::find(kTextFunctions.begin(), kTextFunctions.end(), upper) != kTextFunctions.end()) {
      return DataType::of(ValueTag::Text);
    }
  }
  return std::nullopt;
}

bool contains_parameter(const Expr& expr) {
  bool found = false;
  visit_expr_tree(expr, [&](const Expr& node) {
    if (node.kind() == Expr::Kind::Parameter) found = true;
    return !found;
  });
  return found;
}

}  // namespace keldorn::sql
