/*
 * Finds statement boundaries in raw SQL text by scanning characters, without parsing it. One loop,
 * scan_top_level_semicolons, jumps over quoted text and comments with skip_construct, feeds words
 * to TriggerBody and hands each boundary's offset to a callback, whose return value decides
 * whether the scan goes on. extract_no_data_marks uses the same offsets to rebuild a script
 * without the trailing WITH NO DATA of its materialized views, recording which ones had it.
 * Offsets are byte positions in the text passed in.
 */
#include "keldorn-sql/parser/script_splitter.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/parser/token.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql::parser {

namespace {

bool is_tag_char(char c) {
  return base::is_ascii_alnum(c) || c == '_';
}

// The position after the construct that starts at `pos`, or pos + 1 for an ordinary
// character. The rules for unterminated constructs keep the scan linear.
std::size_t skip_construct(std::string_view text, std::size_t pos) {
  std::size_t n = text.size();
  char c = text[pos];
  if (c == '"' || c == '\'') {
    std::size_t i = pos + 1;
    while (i < n) {
      if (text[i] == c) {
        if (i + 1 < n && text[i + 1] == c) {
          i += 2;
          continue;
        }
        return i + 1;
      }
      ++i;
    }
    return n;
  }
  if (c == '-' && pos + 1 < n && text[pos + 1] == '-') {
    std::size_t nl = text.find('\n', pos + 2);
    return nl == std::string_view::npos ? n : nl;
  }
  if (c == '/' && pos + 1 < n && text[pos + 1] == '*') {
    std::size_t close = text.find("*/", pos + 2);
    if (close != std::string_view::npos) return close + 2;
    if (n - (pos + 2) < 2) return pos + 2;
    return n - 1;
  }
  if (c == '$') {
    std::size_t j = pos + 1;
    while (j < n && is_tag_char(text[j])) ++j;
    if (j < n && text[j] == '$') {
      // The tag includes both dollar signs, as in $fn$, and only the identical text closes the
      // body. Without a close, the last tag.size() - 1 characters are still scanned, which is one
      // character for $$.
      std::string_view tag = text.substr(pos, j - pos + 1);
      std::size_t body = j + 1;
      if (n - body < tag.size()) return body;
      std::size_t close = text.find(tag, body);
      if (close == std::string_view::npos) return n - (tag.size() - 1);
      return close + tag.size();
    }
  }
  return pos + 1;
}

}  // namespace

namespace {

bool is_word_start(char c) {
  return base::is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_word_char(char c) {
  return is_word_start(c) || base::is_ascii_digit(c) || c == '$';
}

// Follows the leading words of one statement: a CREATE [OR REPLACE] [TEMP | TEMPORARY]
// TRIGGER statement has a BEGIN ... END body whose semicolons do not end it, so inside
// such a statement BEGIN and CASE open a block and END closes one.
class TriggerBody {
 public:
  void word(std::string_view w) {
    // CASE is counted because its END would otherwise close the body early. In BEGIN UPDATE t SET
    // a = CASE WHEN b THEN 1 END; END; the depth goes 1, 2, 1, 0, so only the last semicolon ends
    // the statement.
    if (head_ == Head::Trigger) {
      if (word_is(w, "BEGIN") || word_is(w, "CASE")) {
        ++depth_;
      } else if (word_is(w, "END") && depth_ > 0) {
        --depth_;
      }
      return;
    }
    if (head_ == Head::Other) return;
    ++words_;
    if (words_ == 1) {
      // A statement that starts with BEGIN becomes Other, so the semicolon of a plain BEGIN; still
      // ends it.
      head_ = word_is(w, "CREATE") ? Head::Create : Head::Other;
    } else if (word_is(w, "TRIGGER")) {
      head_ = Head::Trigger;
    } else if (!word_is(w, "OR") && !word_is(w, "REPLACE") && !word_is(w, "TEMP") &&
               !word_is(w, "TEMPORARY")) {
      head_ = Head::Other;
    }
  }
  bool inside() const { return depth_ > 0; }
  void reset() { *this = TriggerBody(); }

 private:
  enum class Head { Unknown, Create, Trigger, Other };
  Head head_ = Head::Unknown;
  int words_ = 0;
  int depth_ = 0;
};

// Calls `found` with the offset of each top-level semicolon until it returns false;
// with `unopened_parens`, also with that of a ")" that closes no parenthesis the text
// opens.
template <typename Found>
void scan_top_level_semicolons(std::string_view text, Found found, bool unopened_parens = false) {
  TriggerBody body;
  std::size_t parens = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    // Parentheses matter only for reporting an unopened ")"; a semicolon between open ones is
    // still reported. In "f(a)) x" the callback gets offset 4.
    if (unopened_parens && (c == '(' || c == ')')) {
      if (c == '(') {
        ++parens;
      } else if (parens > 0) {
        --parens;
      } else if (!found(pos)) {
        return;
      }
      ++pos;
      continue;
    }
    if (c == ';') {
      if (!body.inside()) {
        if (!found(pos)) return;
        body.reset();
      }
      ++pos;
      continue;
    }
    // A word must start at a word boundary, so the tail of 1end is not taken for END. Reading
    // words whole also keeps the $ inside a name such as a$b$ from opening a dollar quote.
    if (is_word_start(c) && (pos == 0 || !is_word_char(text[pos - 1]))) {
      std::size_t end = pos + 1;
      while (end < text.size() && is_word_char(text[end])) ++end;
      body.word(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    std::size_t next = skip_construct(text, pos);
    pos = next > pos ? next : pos + 1;
  }
}

}  // namespace

std::vector<std::size_t> top_level_semicolons(std::string_view text) {
  std::vector<std::size_t> out;
  scan_top_level_semicolons(text, [&](std::size_t pos) {
    out.push_back(pos);
    return true;
  });
  return out;
}

// The size of the text stands for "no semicolon found".
std::size_t first_top_level_semicolon(std::string_view text) {
  std::size_t first = text.size();
  scan_top_level_semicolons(text, [&](std::size_t pos) {
    first = pos;
    return false;
  });
  return first;
}

std::size_t first_semicolon_or_unopened_paren(std::string_view text) {
  std::size_t first = text.size();
  scan_top_level_semicolons(
      text,
      [&](std::size_t pos) {
        first = pos;
        return false;
      },
      true);
  return first;
}

// Pieces are half-open ranges without their semicolon, and blank ones are dropped: "a; ;b" gives
// {0, 1} and {4, 5}. Text after the last semicolon forms a piece too.
std::vector<ScriptPiece> split_script(std::string_view text) {
  std::vector<ScriptPiece> pieces;
  std::size_t start = 0;
  auto add = [&](std::size_t end) {
    if (!is_blank(text.substr(start, end - start))) pieces.push_back({start, end});
  };
  for (std::size_t semicolon : top_level_semicolons(text)) {
    add(semicolon);
    start = semicolon + 1;
  }
  add(text.size());
  return pieces;
}

// marks gets one entry per CREATE MATERIALIZED VIEW statement, in text order, true where the
// clause was cut. Other statements add no entry, so marks cannot be indexed by statement number.
NoDataMarks extract_no_data_marks(std::string_view sql) {
  NoDataMarks result;
  result.prepared.reserve(sql.size());
  std::size_t statement_start = 0;  // into prepared
  auto finish_statement = [&] {
    std::string_view statement = std::string_view(result.prepared).substr(statement_start);
    if (!is_create_matview_text(statement)) return;
    std::optional<std::size_t> kept = cut_with_no_data(statement);
    if (kept) result.prepared.resize(statement_start + *kept);
    result.marks.push_back(kept.has_value());
  };
  std::size_t in = 0;
  for (std::size_t semicolon : top_level_semicolons(sql)) {
    if (semicolon < in) continue;
    result.prepared.append(sql.substr(in, semicolon - in));
    // The clause is looked for at the very end of the statement, so this must run before the
    // semicolon is appended.
    finish_statement();
    result.prepared.push_back(';');
    in = semicolon + 1;
    while (in < sql.size() && base::is_ascii_space_no_vtab(sql[in]))
      result.prepared.push_back(sql[in++]);
    statement_start = result.prepared.size();
  }
  result.prepared.append(sql.substr(in));
  if (!is_blank(std::string_view(result.prepared).substr(statement_start))) finish_statement();
  return result;
}

// The comparison is exact, so the caller lowers the text first. White space or the end must follow
// the word, so "orders" does not count as "or". The result points into text, which must outlive
// it.
std::optional<std::string_view> strip_leading_word(std::string_view text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return std::nullopt;
  std::string_view rest = text.substr(word.size());
  if (!rest.empty() && unicode_space_at(rest, 0) == 0) return std::nullopt;
  return trim_unicode_start(rest);
}

bool is_create_matview_text(std::string_view text) {
  while (true) {
    text = trim_unicode_start(text);
    if (text.starts_with("--")) {
      std::size_t nl = text.find('\n');
      if (nl == std::string_view::npos) return false;
      text = text.substr(nl);
    } else if (text.starts_with("/*")) {
      std::size_t close = text.find("*/", 2);
      if (close == std::string_view::npos) return false;
      text = text.substr(close + 2);
    } else {
      break;
    }
  }
  // Any other statement is told by its first word, before the text is lowered.
  if (text.size() < 6 || !word_is(text.substr(0, 6), "CREATE")) return false;
  std::string lower = ascii_lower(text);
  std::string_view rest = lower;
  auto create = strip_leading_word(rest, "create");
  if (!create) return false;
  rest = *create;
  if (auto after_or = strip_leading_word(rest, "or")) {
    // OR is dropped only together with REPLACE; on its own it stays in rest, and the test for
    // "materialized" fails.
    if (auto after_replace = strip_leading_word(*after_or, "replace")) rest = *after_replace;
  }
  if (auto t = strip_leading_word(rest, "temporary")) {
    rest = *t;
  } else if (auto t2 = strip_leading_word(rest, "temp")) {
    rest = *t2;
  }
  auto materialized = strip_leading_word(rest, "materialized");
  if (!materialized) return false;
  return strip_leading_word(*materialized, "view").has_value();
}

namespace {

// The start of the run of ASCII white space that ends at `end`.
std::size_t space_run_start(std::string_view text, std::size_t end) {
  while (end > 0 && base::is_ascii_space_no_vtab(text[end - 1])) --end;
  return end;
}

}  // namespace

// Works backwards from the end and returns the length to keep, without the white space before
// WITH. For "v WITH NO DATA", pos starts at 14 and goes to 9, 6 and 1, which leaves "v". Anything
// but white space after DATA gives nullopt.
std::optional<std::size_t> cut_with_no_data(std::string_view text) {
  std::size_t end = space_run_start(text, text.size());
  if (end == 0) return std::nullopt;
  // Each word must be present, must not start the text, and must follow white space.
  std::size_t pos = end;
  for (std::string_view word :
       {std::string_view("data"), std::string_view("no"), std::string_view("with")}) {
    // The length test comes first because pos - word.size() would otherwise wrap around on a short
    // text.
    if (pos < word.size() + 1 ||
        !base::ascii_iequals(text.substr(pos - word.size(), word.size()), word)) {
      return std::nullopt;
    }
    std::size_t word_start = pos - word.size();
    std::size_t run_start = space_run_start(text, word_start);
    if (run_start == word_start) return std::nullopt;
    pos = run_start;
  }
  return pos;
}

}  // namespace keldorn::sql::parser
