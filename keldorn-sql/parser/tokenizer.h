// The SQL tokenizer: text to tokens under a dialect, comments and white space dropped,
// ending with one Eof token.
//
// Rules: `--` comments run to the end of the line and `/* */` comments do not nest
// (both as the script splitter sees them); '...' doubles its quote and knows no
// backslash escapes; "..." (and `...` in the generic dialect) is an identifier;
// $tag$...$tag$ is a string with a case-sensitive tag; `$` followed by identifier
// characters is a placeholder; numbers keep their text; operators are the longest run
// of operator characters, where a run of two or more may not end in + or - unless it
// contains one of ~ ! @ # % ^ & | ` ?.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/dialect.h"
#include "keldorn-sql/parser/parse_error.h"
#include "keldorn-sql/parser/token.h"

namespace keldorn::sql::parser {

std::expected<std::vector<Token>, ParseError> tokenize(std::string_view sql, Dialect dialect);

}  // namespace keldorn::sql::parser
