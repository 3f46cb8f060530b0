/*
 * Judges an expression by a recursive walk: a node is constant when its kind allows it and the
 * operands it depends on are constant too. The walk alternates between constant, which secures
 * stack space, and constant_node, which looks at the kind and calls constant for the children.
 * Calls and JSON path operators get further checks, in which an answer that cannot be determined
 * counts against the expression.
 */
#include "keldorn-sql/planner/row_constant.h"

#include <algorithm>

#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "platform/deep_recursion.h"

namespace keldorn::sql {
namespace {

bool constant(const Expr& e);

bool all_constant(std::span<const Expr> exprs) {
  return std::all_of(exprs.begin(), exprs.end(), [](const Expr& e) { return constant(e); });
}

// An absent child, such as a CASE without ELSE or a LIKE without ESCAPE, has nothing in it that
// could vary.
bool optional_constant(const Box<Expr>& e) {
  return !e || constant(*e);
}

bool is_path_literal_session_dependent(const Expr& path) {
  auto dependent = jsonpath_literal_is_session_dependent(&path);
  // A path whose dependence cannot be judged is treated as dependent.
  return !dependent || *dependent;
}

// An operand whose type cannot be inferred counts as JSON, so the path check still applies to it.
bool json_typed_or_unknown(const Expr& e) {
  auto type = infer_static_type(e);
  return !type || type->tag == ValueTag::Json || type->tag == ValueTag::Jsonb;
}

bool text_typed_or_unknown(const Expr& e) {
  auto type = infer_static_type(e);
  return !type || type->tag == ValueTag::Text;
}

// SQL/JSON path operators follow the session time zone when their path says so.
bool binary_session_rule_holds(const Expr::BinaryOp& op) {
  switch (op.op) {
    case BinaryOperator::JsonPathExistsTz:
    case BinaryOperator::JsonPathMatchTz:
      return false;
    case BinaryOperator::JsonPathExists:
      return !(op.right->kind() == Expr::Kind::Literal &&
               is_path_literal_session_dependent(*op.right));
    case BinaryOperator::JsonPathMatch:
      // The path is examined only if the left side may be JSON and the right side may be text;
      // operands known to have other types pass.
      return !(json_typed_or_unknown(*op.left) && text_typed_or_unknown(*op.right) &&
               op.right->kind() == Expr::Kind::Literal &&
               is_path_literal_session_dependent(*op.right));
    default:
      return true;
  }
}

bool constant_node(const Expr& e) {
  using K = Expr::Kind;
  switch (e.kind()) {
    case K::Literal:
    case K::BoundColumn:
    case K::Parameter:
    case K::TypedNullRecord:
      return true;
    case K::Column:
    case K::QualifiedColumn:
    case K::InputRef:
    case K::CountStar:
    case K::InSubquery:
    case K::Exists:
    case K::ScalarSubquery:
    case K::WindowFunction:
      return false;
    case K::UnaryOp:
      return constant(*e.get_if<Expr::UnaryOp>()->expr);
    case K::IsNull:
      return constant(*e.get_if<Expr::IsNull>()->expr);
    case K::IsNotNull:
      return constant(*e.get_if<Expr::IsNotNull>()->expr);
    case K::Cast:
      return constant(*e.get_if<Expr::Cast>()->expr);
    case K::Collate:
      return constant(*e.get_if<Expr::Collate>()->expr);
    case K::InSet:
      return constant(*e.get_if<Expr::InSet>()->expr);
    case K::BinaryOp: {
      const auto& op = *e.get_if<Expr::BinaryOp>();
      return constant(*op.left) && constant(*op.right) && binary_session_rule_holds(op);
    }
    case K::Between: {
      const auto& b = *e.get_if<Expr::Between>();
      return constant(*b.expr) && constant(*b.low) && constant(*b.high);
    }
    case K::IsDistinctFrom: {
      const auto& d = *e.get_if<Expr::IsDistinctFrom>();
      return constant(*d.left) && constant(*d.right);
    }
    case K::Like: {
      const auto& l = *e.get_if<Expr::Like>();
      return constant(*l.expr) && constant(*l.pattern) && optional_constant(l.escape);
    }
    case K::InList: {
      const auto& in = *e.get_if<Expr::InList>();
      return constant(*in.expr) && all_constant(in.list);
    }
    case K::Case: {
      const auto& c = *e.get_if<Expr::Case>();
      // Each branch must be constant, even one that would not be taken. For CASE WHEN 1 = 1 THEN 2
      // END the absent operand and ELSE pass, then 1 = 1 and 2 are checked in turn.
      if (!optional_constant(c.operand) || !optional_constant(c.else_result)) return false;
      return std::all_of(c.conditions.begin(), c.conditions.end(), [](const auto& when) {
        return constant(when.first) && constant(when.second);
      });
    }
    case K::Coalesce:
      return all_constant(e.get_if<Expr::Coalesce>()->args);
    case K::ArrayLiteral:
      return all_constant(e.get_if<Expr::ArrayLiteral>()->elements);
    case K::Quantified: {
      const auto& q = *e.get_if<Expr::Quantified>();
      // Subqueries are turned away first because the std::get below needs the expression
      // alternative and would throw on another one.
      if (q.right.is_subquery() || !is_comparison_operator(q.op)) return false;
      return constant(*q.left) && constant(*std::get<Box<Expr>>(q.right.node));
    }
    case K::Function: {
      const auto& f = *e.get_if<Expr::Function>();
      // Both halves are needed: random() has no varying argument but a varying result, and
      // upper(a) is the reverse.
      return !is_nondeterministic_call(f.name, f.args) && all_constant(f.args);
    }
  }
  return false;
}

// Every level of the recursion passes through here, so deep nesting gets stack room at each step.
bool constant(const Expr& e) {
  return platform::with_stack_headroom([&] { return constant_node(e); });
}

}  // namespace

bool is_row_constant(const Expr& expr) {
  return constant(expr);
}

bool is_nondeterministic_call(std::string_view name, const std::vector<Expr>& args) {
  if (is_volatile_call(name, args)) return true;
  auto session = uses_session_jsonpath(name, args);
  // An empty answer means the dependence is unknown and is taken as a yes.
  if (!session || *session) return true;
  // DATE('2024-01-01') passes this test, while DATE() and DATE($1) are refused because there is no
  // literal to judge.
  if (name == "DATE" || name == "TIME" || name == "DATETIME") {
    return args.empty() || args.front().kind() != Expr::Kind::Literal;
  }
  return false;
}

}  // namespace keldorn::sql
