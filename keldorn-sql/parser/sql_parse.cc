/*
 * Turns SQL text into converted statements through two entries, one for a lone statement and one
 * for a script. Both offer text to the pre-parser first and take the full parser, conversion and
 * depth check only when it declines. The script entry takes out the no-data marks before
 * splitting, because it must hand them back by position once the whole script is converted. The
 * first failure ends either entry, so no partial list reaches the caller.
 */
#include "keldorn-sql/parser/sql_parse.h"

#include <utility>

#include "keldorn-sql/parser/convert_statement.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/preparser.h"
#include "keldorn-sql/parser/resolve_qualifiers.h"
#include "keldorn-sql/parser/script_splitter.h"
#include "keldorn-sql/parser/tree_depth.h"

namespace keldorn::sql {

namespace {

// A recognised REFRESH or REINDEX text as its statement or refusal; nothing when the
// pre-parser declines.
std::optional<SqlResult<Statement>> preparsed(std::string_view sql) {
  auto result = parser::preparse_statement(sql);
  return std::visit(
      [](auto& r) -> std::optional<SqlResult<Statement>> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, parser::PreparseDeclined>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, parser::PreparsedRefresh>) {
          return SqlResult<Statement>(Statement{RefreshMatviewStmt{r.name, r.concurrently}});
        } else if constexpr (std::is_same_v<T, parser::ReindexTarget>) {
          using Kind = parser::ReindexTarget::Kind;
          // Inside this namespace the bare name is the statement's own record type, not
          // parser::ReindexTarget, which is the type of r.
          ReindexTarget target;
          switch (r.kind) {
            case Kind::All:
              target.node = ReindexTarget::All{};
              break;
            case Kind::Table:
              target.node = ReindexTarget::Table{r.name};
              break;
            case Kind::Index:
              target.node = ReindexTarget::Index{r.name};
              break;
            case Kind::TableOrIndex:
              target.node = ReindexTarget::TableOrIndex{r.name};
              break;
          }
          return SqlResult<Statement>(Statement{std::move(target)});
        } else if constexpr (std::is_same_v<T, parser::PreparseRefusal>) {
          return SqlResult<Statement>(std::unexpected(r.kind == parser::PreparseRefusal::Kind::Parse
                                                          ? SqlError::parse(r.message)
                                                          : SqlError::unsupported(r.message)));
        } else {
          return SqlResult<Statement>(std::unexpected(parser_failure(r)));
        }
      },
      result);
}

}  // namespace

SqlResult<Statement> parse_statement(std::string_view sql, bool lenient) {
  // A refusal returns here just as a statement does; only nullopt goes on to the full parser.
  if (auto recognised = preparsed(sql)) return std::move(*recognised);
  // A text without a semicolon that is no CREATE MATERIALIZED VIEW holds no mark to
  // take out: it is parsed as it stands, not copied first.
  parser::NoDataMarks marks;
  // A semicolon forces the pass because a later statement could be the materialized view, which a
  // look at the start of the text would not show.
  const bool unmarked =
      sql.find(';') == std::string_view::npos && !parser::is_create_matview_text(sql);
  if (!unmarked) marks = parser::extract_no_data_marks(sql);
  auto parsed = parser::parse_with_fallback(unmarked ? sql : std::string_view(marks.prepared));
  if (!parsed) return std::unexpected(parser_failure(parsed.error()));
  if (parsed->statements.empty()) return refuse_parse("empty SQL");
  if (parsed->statements.size() > 1) return refuse("multiple statements");
  ASSIGN_OR_RETURN(auto statement, convert_statement(parsed->statements.front()));
  TRY(check_statement_depth(statement));
  // A mark says the suffix was cut, hence the negation. On the unmarked path the list is empty and
  // with_data stays as converted.
  if (auto* matview = statement.get_if<CreateMatviewStmt>(); matview && !marks.marks.empty()) {
    matview->with_data = !marks.marks.front();
  }
  TRY(resolve_qualifiers(statement, lenient));
  return statement;
}

SqlResult<std::vector<Statement>> parse_statements(std::string_view sql, bool lenient) {
  auto marks = parser::extract_no_data_marks(sql);
  std::string_view prepared = marks.prepared;
  std::vector<Statement> out;
  for (const auto& piece : parser::split_script(prepared)) {
    // Piece offsets index the prepared text; in the original they would be off after the first
    // cut.
    std::string_view text = prepared.substr(piece.start, piece.end - piece.start);
    if (auto recognised = preparsed(text)) {
      ASSIGN_OR_RETURN(auto statement, std::move(*recognised));
      out.push_back(std::move(statement));
      continue;
    }
    auto parsed = parser::parse_with_fallback(text);
    if (!parsed) return std::unexpected(parser_failure(parsed.error()));
    for (const auto& parsed_statement : parsed->statements) {
      ASSIGN_OR_RETURN(auto statement, convert_statement(parsed_statement));
      TRY(check_statement_depth(statement));
      out.push_back(std::move(statement));
    }
  }
  if (out.empty()) return refuse_parse("empty SQL");
  // Marks pair with materialized views by order, and other statements use none up: marks {false,
  // true} give the first view with_data true and the second false.
  std::size_t next_mark = 0;
  for (auto& statement : out) {
    auto* matview = statement.get_if<CreateMatviewStmt>();
    if (matview && next_mark < marks.marks.size()) matview->with_data = !marks.marks[next_mark++];
  }
  // Runs after the whole script is converted, so a conversion error in a later statement is
  // reported before a qualifier error in an earlier one.
  for (auto& statement : out) TRY(resolve_qualifiers(statement, lenient));
  return out;
}

}  // namespace keldorn::sql
