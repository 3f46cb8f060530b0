/*
 * Renders a path tree as one line of text by recursive descent. The walk starts in path_tree_text,
 * which writes the mode and passes the body to content_text; that picks the expression or the
 * predicate renderer, and the two call each other through parentheses and filters. A node's
 * children are rendered first and then wrapped in its name, so a chain reads inside out: $.a[0]
 * gives Element(Member(Root, "a"), [Index(0)]). The name tables are indexed by raw enum value and
 * must keep the order in path_tree.h.
 */
#include "sql-json-path/syntax/path_tree_text.h"

#include <fmt/format.h>

#include <string_view>

namespace keldorn::json_path {

namespace {

// Reads kind, boolean and text but neither value nor exact_number, so a literal renders the same
// before and after with_literal_value. A number keeps its spelling: 1.0 and 1 compare equal as
// numbers but differ here.
std::string literal_text(const PathLiteral& l) {
  switch (l.kind) {
    case PathLiteral::Kind::Null:
      return "null";
    case PathLiteral::Kind::Bool:
      return l.boolean ? "true" : "false";
    case PathLiteral::Kind::Numeric:
      return l.text;
    case PathLiteral::Kind::String:
      return fmt::format("\"{}\"", l.text);
    case PathLiteral::Kind::Variable:
      return "$" + l.text;
  }
  // Serves a kind outside the enum. With no default in the switch, a compiler can warn about a new
  // kind that has no case.
  return "?";
}

// The last flag wins over depth, which is not read when the flag is set.
std::string level_text(const DescendantLevel& l) {
  return l.last ? "last" : std::to_string(l.depth);
}

// Takes an item method, values 0 (Type) to 18 (TimestampTz), since the value is the table index:
// Datetime is 7 and picks the eighth name. The structural kinds start at 19, past the end, and
// accessor_text must handle them before it comes here. A new item method needs its name at the
// same position as in the enum.
std::string_view method_name(AccessorKind k) {
  static constexpr std::string_view kNames[] = {
      "Type",     "Size",   "Double",  "Ceiling",   "Floor",      "Abs",    "KeyValue",
      "Datetime", "BigInt", "Integer", "Number",    "Decimal",    "String", "Boolean",
      "Date",     "Time",   "TimeTz",  "Timestamp", "TimestampTz"};
  return kNames[static_cast<std::size_t>(k)];
}

std::string content_text(const ExprOrPredicate& c) {
  return c.is_predicate() ? path_predicate_text(c.predicate()) : path_expr_text(c.expr());
}

// The base arrives already rendered, so this function adds one layer around it and never walks
// back down the chain.
std::string accessor_text(const std::string& base, const AccessorOp& op) {
  switch (op.kind) {
    case AccessorKind::MemberWildcard:
      return fmt::format("MemberWildcard({})", base);
    case AccessorKind::ElementWildcard:
      return fmt::format("ElementWildcard({})", base);
    case AccessorKind::Member:
      // A Member must carry its key, because the optional is read without a check.
      return fmt::format("Member({}, \"{}\")", base, *op.text);
    case AccessorKind::Descendant:
      switch (op.levels.kind) {
        case DescendantLevels::Kind::All:
          return fmt::format("Descendant({}, All)", base);
        case DescendantLevels::Kind::One:
          return fmt::format("Descendant({}, One({}))", base, level_text(op.levels.first));
        case DescendantLevels::Kind::Range:
          return fmt::format("Descendant({}, Range({}, {}))", base, level_text(op.levels.first),
                             level_text(op.levels.last));
      }
      break;
    case AccessorKind::Element: {
      std::string list;
      for (const PathSubscript& s : op.subscripts) {
        // An entry is never empty text, so an empty list means that this is the first one.
        if (!list.empty()) list += ", ";
        // A null upper bound marks a single index: the subscripts [0, 1 to last] give [Index(0),
        // Slice(1, Last)].
        list += s.to ? fmt::format("Slice({}, {})", path_expr_text(*s.from), path_expr_text(*s.to))
                     : fmt::format("Index({})", path_expr_text(*s.from));
      }
      return fmt::format("Element({}, [{}])", base, list);
    }
    case AccessorKind::Filter:
      return fmt::format("Filter({}, {})", base, path_predicate_text(*op.filter));
    // The item methods. Arguments that are present follow the base in a fixed order, so
    // .decimal(5,2) on the root gives Decimal(Root, 5, 2) and .type() gives Type(Root).
    default: {
      std::string args;
      if (op.text) args += fmt::format(", \"{}\"", *op.text);
      if (op.precision) args += fmt::format(", {}", *op.precision);
      if (op.scale) args += fmt::format(", {}", *op.scale);
      return fmt::format("{}({}{})", method_name(op.kind), base, args);
    }
  }
  return "?";
}

std::string_view binary_name(PathBinaryOp op) {
  static constexpr std::string_view kNames[] = {"Add", "Sub", "Mul", "Div", "Mod"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view compare_name(PathCompareOp op) {
  static constexpr std::string_view kNames[] = {"Eq", "NotEq", "Lt", "Le", "Gt", "Ge"};
  return kNames[static_cast<std::size_t>(op)];
}

}  // namespace

// Follows just the child pointers that belong to the node's kind and needs those to be non-null.
// For 1 + $.y it gives Add(1, Member(Root, "y")).
std::string path_expr_text(const PathExpr& e) {
  switch (e.kind) {
    case PathExpr::Kind::Primary:
      switch (e.primary.kind) {
        case PathPrimary::Kind::Root:
          return "Root";
        case PathPrimary::Kind::Current:
          return "Current";
        case PathPrimary::Kind::Last:
          return "Last";
        case PathPrimary::Kind::Literal:
          return literal_text(e.primary.literal);
        case PathPrimary::Kind::Paren:
          // Parentheses stay visible, so a tree with them differs in text from one without.
          return fmt::format("Paren({})", content_text(*e.primary.paren));
      }
      break;
    case PathExpr::Kind::Accessor:
      return accessor_text(path_expr_text(*e.base), e.accessor);
    case PathExpr::Kind::Unary:
      return fmt::format("{}({})", e.unary == PathUnaryOp::Plus ? "Plus" : "Minus",
                         path_expr_text(*e.base));
    case PathExpr::Kind::Binary:
      return fmt::format("{}({}, {})", binary_name(e.binary), path_expr_text(*e.base),
                         path_expr_text(*e.right));
  }
  return "?";
}

// Compare reads left and right, while And and Or read inner and inner_right; mixing up the pairs
// would dereference a null pointer.
std::string path_predicate_text(const PathPredicate& p) {
  switch (p.kind) {
    case PathPredicate::Kind::Compare:
      return fmt::format("{}({}, {})", compare_name(p.compare), path_expr_text(*p.left),
                         path_expr_text(*p.right));
    case PathPredicate::Kind::Exists:
      return fmt::format("Exists({})", path_expr_text(*p.left));
    case PathPredicate::Kind::And:
      return fmt::format("And({}, {})", path_predicate_text(*p.inner),
                         path_predicate_text(*p.inner_right));
    case PathPredicate::Kind::Or:
      return fmt::format("Or({}, {})", path_predicate_text(*p.inner),
                         path_predicate_text(*p.inner_right));
    case PathPredicate::Kind::Not:
      return fmt::format("Not({})", path_predicate_text(*p.inner));
    case PathPredicate::Kind::IsUnknown:
      return fmt::format("IsUnknown({})", path_predicate_text(*p.inner));
    case PathPredicate::Kind::StartsWith:
      // The prefix goes through literal_text, so a variable p shows as $p and a string shows in
      // quotes.
      return fmt::format("StartsWith({}, {})", path_expr_text(*p.left), literal_text(p.prefix));
    case PathPredicate::Kind::LikeRegex:
      // Shows the pattern and flags as written; the compiled expression is not consulted.
      return fmt::format("LikeRegex({}, \"{}\", \"{}\")", path_expr_text(*p.left), p.regex.pattern,
                         p.regex.flags);
  }
  return "?";
}

// The captured zone and date are left out, so two paths that differ in these alone render alike.
std::string path_tree_text(const JsonPath& path) {
  return fmt::format("{} {}", path.mode == PathMode::Strict ? "strict" : "lax",
                     content_text(path.body));
}

}  // namespace keldorn::json_path
