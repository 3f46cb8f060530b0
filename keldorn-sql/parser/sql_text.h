// Spelling of identifiers and quoted literals as SQL text, shared by the renderer and
// the token printer so that both quote exactly as the tokenizer reads.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/token.h"

namespace keldorn::sql::parser {

// An identifier: as written when unquoted, else wrapped in `quote` with the quote
// character doubled inside.
void append_ident(std::string& out, std::string_view value, char quote);

// A quoted literal of the given kind whose text (and tag) are as the tokenizer keeps
// them: content for '...' and N'...', the raw body for the other prefixed forms.
void append_string_literal(std::string& out, StringKind kind, std::string_view text,
                           std::string_view tag);

using base::ascii_lower;
using base::ascii_upper;

// True for the characters a custom operator may consist of in the given mode.
bool is_operator_char(char c, bool backquote_is_operator);

}  // namespace keldorn::sql::parser
