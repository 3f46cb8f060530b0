/*
 * Answers whether a path depends on the session zone, and prepares literals for evaluation.
 * Expressions and predicates are walked by two functions that call each other, through filters and
 * through parenthesised content, and stop at the first time_tz accessor found. The result is not
 * cached, so each call walks the tree again.
 */
#include "sql-json-path/syntax/path_tree.h"

#include "keldorn-base/ascii.h"

namespace keldorn::json_path {

namespace {

bool content_uses_session_zone(const ExprOrPredicate& content) {
  return content.is_predicate() ? path_predicate_uses_session_zone(content.predicate())
                                : path_expr_uses_session_zone(content.expr());
}

}  // namespace

// The walks recurse: a parsed tree is at most as deep as the parser's nesting cap.
bool path_expr_uses_session_zone(const PathExpr& expr) {
  switch (expr.kind) {
    case PathExpr::Kind::Primary:
      return expr.primary.kind == PathPrimary::Kind::Paren &&
             content_uses_session_zone(*expr.primary.paren);
    case PathExpr::Kind::Accessor: {
      // An accessor chain nests through base, so the earlier steps are searched before this one:
      // in $.a.time_tz().b the outermost accessor is .b and the hit lies one level down.
      if (path_expr_uses_session_zone(*expr.base)) return true;
      const AccessorOp& op = expr.accessor;
      switch (op.kind) {
        case AccessorKind::TimeTz:
          return true;
        case AccessorKind::Element:
          // Subscripts are expressions themselves and may hold the method. A single index such as
          // [2] has no upper bound, so to may be null, while from must be set.
          for (const PathSubscript& s : op.subscripts) {
            if (path_expr_uses_session_zone(*s.from)) return true;
            if (s.to && path_expr_uses_session_zone(*s.to)) return true;
          }
          return false;
        case AccessorKind::Filter:
          return path_predicate_uses_session_zone(*op.filter);
        default:
          return false;
      }
    }
    case PathExpr::Kind::Unary:
      return path_expr_uses_session_zone(*expr.base);
    case PathExpr::Kind::Binary:
      return path_expr_uses_session_zone(*expr.base) || path_expr_uses_session_zone(*expr.right);
  }
  return false;
}

bool path_predicate_uses_session_zone(const PathPredicate& p) {
  switch (p.kind) {
    case PathPredicate::Kind::Compare:
      return path_expr_uses_session_zone(*p.left) || path_expr_uses_session_zone(*p.right);
    // Only left is walked: in SQL/JSON a starts with prefix is a string or a variable and a
    // like_regex pattern is a string, so neither can hold a method call.
    case PathPredicate::Kind::Exists:
    case PathPredicate::Kind::StartsWith:
    case PathPredicate::Kind::LikeRegex:
      return path_expr_uses_session_zone(*p.left);
    case PathPredicate::Kind::And:
    case PathPredicate::Kind::Or:
      return path_predicate_uses_session_zone(*p.inner) ||
             path_predicate_uses_session_zone(*p.inner_right);
    case PathPredicate::Kind::Not:
    case PathPredicate::Kind::IsUnknown:
      return path_predicate_uses_session_zone(*p.inner);
  }
  return false;
}

// Takes the literal by value and returns it with its JSON tree built once, behind a shared pointer
// to const, so copies of the literal share that tree.
PathLiteral with_literal_value(PathLiteral literal) {
  switch (literal.kind) {
    case PathLiteral::Kind::Null:
      literal.value = std::make_shared<const sql::JsonTree>();
      break;
    case PathLiteral::Kind::Bool:
      literal.value =
          std::make_shared<const sql::JsonTree>(sql::JsonTree::boolean(literal.boolean));
      break;
    case PathLiteral::Kind::Numeric:
      literal.value = std::make_shared<const sql::JsonTree>(sql::JsonTree::number(literal.text));
      // Stays empty for numbers such as 1.5 or 1e3; value holds the number in either case.
      literal.exact_number = exact_integer_double(literal.text);
      break;
    case PathLiteral::Kind::String:
      literal.value = std::make_shared<const sql::JsonTree>(sql::JsonTree::string(literal.text));
      break;
    // No tree is built for a variable, whose value comes from the vars given to each run.
    case PathLiteral::Kind::Variable:
      break;
  }
  return literal;
}

std::optional<double> exact_integer_double(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Fifteen digits reach at most 999999999999999, below 2^53, so the conversion to double is exact
  // and the int64 sum cannot overflow. The sign is already removed and does not count; leading
  // zeros do.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    // A dot, an exponent or a second sign ends the attempt. For -42 the loop gives 4, then 42, and
    // the sign is put back at the end.
    if (!base::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return static_cast<double>(negative ? -value : value);
}

bool json_path_uses_session_zone(const JsonPath& path) {
  return content_uses_session_zone(path.body);
}

}  // namespace keldorn::json_path
