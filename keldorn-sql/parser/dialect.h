// The two SQL dialects the parser speaks.
//
// `Keldorn` is the engine's own: PostgreSQL's lexical rules (only `"` delimits an
// identifier, the backquote is an operator character) plus its three infix forms:
// COLLATE after an expression, "<#>" written as `<` and `#>` apart, and the
// session-time-zone path operators "@?_tz" and "@@_tz". `Generic` is the same grammar
// with backquoted identifiers and without the two spaced operator forms; it is the
// fallback when the engine's dialect rejects a text.
#pragma once

namespace keldorn::sql::parser {

enum class Dialect {
  Keldorn,
  Generic,
};

}  // namespace keldorn::sql::parser
