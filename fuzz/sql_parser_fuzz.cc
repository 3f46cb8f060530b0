// Fuzz target for the SQL tokenizer, parser and renderer, and for conversion.
//
// Every input is tokenized and parsed under both dialects and with the fallback, and as
// a stand-alone expression. Whatever parses must render to text that parses back to
// an equal tree and renders identically again; a violation aborts. The same input then
// runs through the parse entries (conversion and qualifier resolution, strict and
// lenient) and through parse_expression: whatever converts must copy to an equal tree
// and render its debug form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/preparser.h"
#include "keldorn-sql/parser/renderer.h"
#include "keldorn-sql/parser/script_splitter.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/tree_debug.h"

namespace {

using namespace keldorn::sql::parser;

[[noreturn]] void violation(std::string_view what, std::string_view input,
                            std::string_view rendered) {
  std::fprintf(stderr, "round trip violated (%.*s)\ninput: %.*s\nrendered: %.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(input.size()),
               input.data(), static_cast<int>(rendered.size()), rendered.data());
  std::abort();
}

std::string render_all(const std::vector<Statement>& statements) {
  std::string out;
  for (const Statement& s : statements) {
    if (!out.empty()) out += "; ";
    out += render(s);
  }
  return out;
}

void check_statements(std::string_view input, Dialect dialect) {
  auto first = parse_sql(input, dialect);
  if (!first) return;
  std::string rendered = render_all(*first);
  auto second = parse_sql(rendered, dialect);
  if (!second) violation("rendering does not parse", input, rendered);
  if (*second != *first) violation("trees differ", input, rendered);
  if (render_all(*second) != rendered) violation("rendering unstable", input, rendered);
}

void check_fallback(std::string_view input) {
  auto first = parse_with_fallback(input);
  if (!first) return;
  std::string rendered = render_all(first->statements);
  auto second = parse_with_fallback(rendered);
  if (!second) violation("fallback rendering does not parse", input, rendered);
  if (second->statements != first->statements) violation("fallback trees differ", input, rendered);
}

void check_expression(std::string_view input, Dialect dialect) {
  auto first = parse_expression_text(input, dialect);
  if (!first) return;
  std::string rendered = render(*first);
  auto second = parse_expression_text(rendered, dialect);
  if (!second) violation("expression rendering does not parse", input, rendered);
  if (*second != *first) violation("expression trees differ", input, rendered);
}

void check_conversion(std::string_view input) {
  for (bool lenient : {false, true}) {
    auto statements = keldorn::sql::parse_statements(input, lenient);
    if (!statements) continue;
    auto copy = *statements;
    if (copy != *statements) violation("converted statements copy unequal", input, "");
    for (const auto& statement : copy) (void)keldorn::sql::debug_string(statement);
  }
  (void)keldorn::sql::parse_statement(input, false);
  if (auto expr = keldorn::sql::parse_expression(input)) {
    keldorn::sql::Expr copy = *expr;
    if (!(copy == *expr)) violation("converted expression copy unequal", input, "");
    (void)keldorn::sql::debug_string(copy);
  }
}

void check_all(std::string_view input) {
  check_statements(input, Dialect::Keldorn);
  check_statements(input, Dialect::Generic);
  check_fallback(input);
  check_expression(input, Dialect::Keldorn);
  check_expression(input, Dialect::Generic);
  // The textual passes must not fail on any input either.
  for (const ScriptPiece& piece : split_script(input)) {
    if (piece.start > piece.end || piece.end > input.size()) std::abort();
    (void)preparse_statement(input.substr(piece.start, piece.end - piece.start));
  }
  (void)extract_no_data_marks(input);
  check_conversion(input);
}

}  // namespace

// A seed file of the round-trip corpus holds one statement a line: each line is also
// checked on its own, so that whole-file seeds exercise every statement form.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_all(input);
  if (input.find('\n') == std::string_view::npos) return 0;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    check_all(input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
