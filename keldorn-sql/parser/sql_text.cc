/*
 * Appends identifiers and literals to a caller's string in SQL spelling, and tests single
 * characters for use in operators.
 */
#include "keldorn-sql/parser/sql_text.h"

#include <cstring>

namespace keldorn::sql::parser {

namespace {

// With a single quote as the quote character, it's becomes it''s.
void append_doubled(std::string& out, std::string_view text, char quote) {
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(c);
  }
}

}  // namespace

void append_ident(std::string& out, std::string_view value, char quote) {
  if (quote == 0) {
    out.append(value);
    return;
  }
  out.push_back(quote);
  append_doubled(out, value, quote);
  out.push_back(quote);
}

void append_string_literal(std::string& out, StringKind kind, std::string_view text,
                           std::string_view tag) {
  switch (kind) {
    case StringKind::SingleQuoted:
      out.push_back('\'');
      append_doubled(out, text, '\'');
      out.push_back('\'');
      return;
    case StringKind::National:
      out.append("N'");
      append_doubled(out, text, '\'');
      out.push_back('\'');
      return;
    case StringKind::Dollar:
      out.push_back('$');
      out.append(tag);
      out.push_back('$');
      out.append(text);
      out.push_back('$');
      out.append(tag);
      out.push_back('$');
      return;
    // The cases from here on write only the prefix and share the tail below, which adds the text
    // undoubled: it is the raw body, so doubling its quotes again would change the value.
    case StringKind::Escape:
      out.append("E'");
      break;
    case StringKind::Hex:
      out.append("X'");
      break;
    case StringKind::Bit:
      out.append("B'");
      break;
    case StringKind::Unicode:
      out.append("U&'");
      break;
  }
  out.append(text);
  out.push_back('\'');
}

bool is_operator_char(char c, bool backquote_is_operator) {
  if (c == '`') return backquote_is_operator;
  // strchr also matches the terminating zero of its list, so without the first test a NUL would
  // count as an operator character.
  return c != 0 && std::strchr("!#%&*+-/<=>?@^|~", c) != nullptr;
}

}  // namespace keldorn::sql::parser
