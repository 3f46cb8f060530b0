// Helpers shared by the parser tests: parsing with fallback into one statement or
// expression, a fully parenthesised rendering that shows how a text was grouped, and
// the engine's parse of one statement without its depth bound, for the tests of walks
// that must survive trees of any depth.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql::parser::testing {

// The canonical rendering of the only statement of `sql`, or "error: {message}".
std::string render_one(std::string_view sql);

// How an expression groups: every operator node in parentheses.
std::string grouping(const Expr& e);
std::string grouping_of(std::string_view expression_sql);

// The parse(render(parse(s))) == parse(s) check for one text; empty when it holds,
// else a description of the failure.
std::string round_trip_failure(std::string_view sql);

std::vector<std::string> read_corpus_lines(const std::string& path);

// What parse_statement(sql, false) gives for one statement (parse, convert, resolve
// qualifiers), except that a tree deeper than the engine runs is returned, not refused.
SqlResult<sql::Statement> parse_deep_statement(std::string_view sql);

}  // namespace keldorn::sql::parser::testing
