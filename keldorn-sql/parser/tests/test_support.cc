/*
 * Turns SQL text into strings that tests can compare directly: a rendering, a grouping or a
 * description of what went wrong. Those helpers stop at the parser's own tree and report a failed
 * parse inside the returned string. The deep parse goes further, through conversion and qualifier
 * resolution, and returns its failures as an error result instead. No state is shared between
 * calls.
 */
#include "keldorn-sql/parser/tests/test_support.h"

#include <fstream>

#include "keldorn-base/try.h"
#include "keldorn-sql/parser/convert_statement.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/resolve_qualifiers.h"

namespace keldorn::sql::parser::testing {

std::string render_one(std::string_view sql) {
  auto parsed = parse_with_fallback(sql);
  if (!parsed) return "error: " + parsed.error().message();
  // A text that parses to no statement is refused too, as "error: 0 statements".
  if (parsed->statements.size() != 1) {
    return "error: " + std::to_string(parsed->statements.size()) + " statements";
  }
  return render(parsed->statements[0]);
}

// Recurses through the operands and wraps each operator on the way back, so precedence becomes
// visible: 1 + 2 * 3 gives "(1 + (2 * 3))". The branches are if constexpr because each node type
// has different fields, and the untaken ones must not be compiled for it.
std::string grouping(const Expr& e) {
  return visit_node(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, BinaryOp>) {
          return "(" + grouping(*n.left) + " " + n.op + " " + grouping(*n.right) + ")";
        } else if constexpr (std::is_same_v<T, UnaryOp>) {
          return "(" + n.op + " " + grouping(*n.expr) + ")";
        } else if constexpr (std::is_same_v<T, IsTest>) {
          std::string what = n.kind == IsKind::Null    ? "NULL"
                             : n.kind == IsKind::True  ? "TRUE"
                             : n.kind == IsKind::False ? "FALSE"
                                                       : "UNKNOWN";
          return "(" + grouping(*n.expr) + (n.negated ? " IS NOT " : " IS ") + what + ")";
        } else if constexpr (std::is_same_v<T, Between>) {
          return "(" + grouping(*n.expr) + (n.negated ? " NOT BETWEEN " : " BETWEEN ") +
                 grouping(*n.low) + " AND " + grouping(*n.high) + ")";
        } else if constexpr (std::is_same_v<T, Like>) {
          return "(" + grouping(*n.expr) + " LIKE " + grouping(*n.pattern) + ")";
        } else if constexpr (std::is_same_v<T, Collate>) {
          return "(" + grouping(*n.expr) + " COLLATE " + render(n.collation) + ")";
        } else if constexpr (std::is_same_v<T, Cast>) {
          return "(" + grouping(*n.expr) + "::" + render(n.type) + ")";
        } else if constexpr (std::is_same_v<T, AtTimeZone>) {
          return "(" + grouping(*n.timestamp) + " AT TIME ZONE " + grouping(*n.zone) + ")";
        } else if constexpr (std::is_same_v<T, InList>) {
          // Square brackets set the list apart from grouping parentheses: a IN (1, 2) gives "(a IN
          // [1, 2])".
          std::string out = "(" + grouping(*n.expr) + (n.negated ? " NOT IN [" : " IN [");
          for (std::size_t i = 0; i < n.list.size(); ++i) {
            if (i) out += ", ";
            out += grouping(n.list[i]);
          }
          return out + "])";
        } else if constexpr (std::is_same_v<T, Nested>) {
          // Braces keep a Nested node distinct from the parentheses added here for operators.
          return "{" + grouping(*n.expr) + "}";
        } else {
          // Any other node is rendered whole, so operators inside it, such as those in a
          // function's arguments, are not grouped.
          return render(e);
        }
      },
      e);
}

std::string grouping_of(std::string_view expression_sql) {
  auto parsed = parse_expression_with_fallback(expression_sql);
  if (!parsed) return "error: " + parsed.error().message();
  return grouping(*parsed);
}

// The checks run from coarse to fine, and the first that fails names the problem: the text parses,
// its rendering parses, both trees are equal, and a second rendering repeats the first. The last
// one can catch a difference that tree equality does not see.
std::string round_trip_failure(std::string_view sql) {
  auto first = parse_with_fallback(sql);
  if (!first) return "does not parse: " + first.error().message();
  std::string rendered;
  for (const Statement& s : first->statements) {
    if (!rendered.empty()) rendered += "; ";
    rendered += render(s);
  }
  auto second = parse_with_fallback(rendered);
  if (!second) return "rendering does not parse: " + rendered + " -- " + second.error().message();
  if (second->statements != first->statements) return "trees differ after " + rendered;
  std::string again;
  for (const Statement& s : second->statements) {
    if (!again.empty()) again += "; ";
    again += render(s);
  }
  if (again != rendered) return "rendering is not stable: " + rendered + " then " + again;
  return {};
}

// A path that cannot be opened yields an empty vector, just like a file holding only blank and
// "--" lines.
std::vector<std::string> read_corpus_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with("--")) continue;
    lines.push_back(line);
  }
  return lines;
}

SqlResult<sql::Statement> parse_deep_statement(std::string_view sql) {
  auto parsed = parse_with_fallback(sql);
  if (!parsed) return std::unexpected(parser_failure(parsed.error()));
  if (parsed->statements.size() != 1) return refuse_parse("one statement expected");
  ASSIGN_OR_RETURN(auto statement, convert_statement(parsed->statements.front()));
  // Works on the converted statement in place, so it has to follow the conversion; a failure
  // returns from here before the statement is handed out.
  TRY(resolve_qualifiers(statement, false));
  return statement;
}

}  // namespace keldorn::sql::parser::testing
