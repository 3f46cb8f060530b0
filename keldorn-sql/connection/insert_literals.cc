/*
 * Splits the text of a literal INSERT into a shape text and its values, then makes the parse of
 * that text take the values as parameters. extract_insert_literals walks the text once with a
 * Scanner, without the parser, and gives up at the first thing it does not recognise.
 * parameterise_insert_literals takes the values found there and checks them against the real parse
 * before changing it. Both number parameters from 1 in written order, which ties a value to its
 * place in the statement.
 */
#include "keldorn-sql/connection/insert_literals.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql {

namespace {

using base::is_ascii_space_no_vtab;

bool is_ident_char(char c) {
  return base::is_ascii_alnum(c) || c == '_';
}

// Whether `word` (lower case) stands at `pos`, in any letter case.
bool word_at(std::string_view text, std::size_t pos, std::string_view word) {
  // The subtraction is unsigned, so `pos` must not exceed text.size(): past the end it would wrap
  // to a huge length and the loop would read outside the text.
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (base::ascii_lower(text[pos + i]) != word[i]) return false;
  }
  return true;
}

// A keyword value (TRUE, FALSE, NULL) ends at an identifier boundary or the text's end.
bool keyword_value_at(std::string_view text, std::size_t pos, std::string_view word) {
  if (!word_at(text, pos, word)) return false;
  std::size_t end = pos + word.size();
  return end == text.size() || !is_ident_char(text[end]);
}

// A forward cursor over borrowed text, which must outlive it. peek() does not check for the end,
// so at_end() has to be tested first. When value() finds nothing the position may already have
// moved, so the caller gives up rather than trying another form.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && is_ascii_space_no_vtab(peek())) ++pos_;
  }

  // The keyword followed by one white-space character.
  bool keyword_then_space(std::string_view word) {
    if (!word_at(text_, pos_, word)) return false;
    std::size_t after = pos_ + word.size();
    if (after >= text_.size() || !is_ascii_space_no_vtab(text_[after])) return false;
    // Stops on the white space, not after it; a failed match leaves the position alone.
    pos_ = after;
    return true;
  }

  // The first VALUES standing alone as a word at or after the position.
  std::optional<std::size_t> find_values_word() const {
    // Written as i + 6, the length of "values", because size() - 6 would wrap on a shorter text.
    // In "insert into my_values values (1)" the first match is passed over, since '_' stands
    // before it, and the second is returned.
    for (std::size_t i = pos_; i + 6 <= text_.size(); ++i) {
      if (!word_at(text_, i, "values")) continue;
      bool before_ok = i == 0 || !is_ident_char(text_[i - 1]);
      bool after_ok = i + 6 == text_.size() || !is_ident_char(text_[i + 6]);
      if (before_ok && after_ok) return i;
    }
    return std::nullopt;
  }

  void seek(std::size_t pos) { pos_ = pos; }

  std::optional<Value> value() {
    if (at_end()) return std::nullopt;
    char c = peek();
    if (c == '\'') return quoted_text();
    if (c == '-' || base::is_ascii_digit(c)) return number();
    for (auto [word, value] : {std::pair{std::string_view("true"), Value::boolean(true)},
                               std::pair{std::string_view("false"), Value::boolean(false)},
                               std::pair{std::string_view("null"), Value::null()}}) {
      if (keyword_value_at(text_, pos_, word)) {
        pos_ += word.size();
        return value;
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<Value> quoted_text() {
    std::string out;
    ++pos_;
    while (!at_end()) {
      char c = text_[pos_++];
      if (c != '\'') {
        out.push_back(c);
      } else if (!at_end() && peek() == '\'') {
        // A doubled quote stands for one: 'it''s' gives it's. A backslash is an ordinary character
        // here.
        out.push_back('\'');
        ++pos_;
      } else {
        return Value::text(out);
      }
    }
    return std::nullopt;  // unterminated
  }

  // Takes an optional minus, digits and at most one point with more digits. An exponent is not
  // consumed: for 1e5 this returns 1, and the caller then meets 'e' where it needs ',' or ')' and
  // gives up.
  std::optional<Value> number() {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (!at_end() && base::is_ascii_digit(peek())) ++pos_;
      return pos_ - from;
    };
    std::size_t whole = digits();
    bool has_point = false;
    std::size_t fraction = 0;
    if (!at_end() && peek() == '.') {
      has_point = true;
      ++pos_;
      fraction = digits();
    }
    std::string_view scanned = text_.substr(start, pos_ - start);
    const char* first = scanned.data();
    const char* last = scanned.data() + scanned.size();
    if (has_point) {
      // One side of the point may be empty, so "5." and "-.5" pass while "-." does not.
      if (whole == 0 && fraction == 0) return std::nullopt;
      double v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec != std::errc() || end != last) return std::nullopt;
      return Value::real(v);
    }
    if (whole == 0) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    // The minus is part of the scanned text, so -9223372036854775808 fits; 9223372036854775808 is
    // out of range and yields nothing, never a clipped value.
    if (ec != std::errc() || end != last) return std::nullopt;
    return Value::integer(v);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A literal of the value's kind where the value stands, or a minus before a number.
bool is_plain_literal(const Expr& expr, const Value& value) {
  if (const auto* literal = expr.get_if<Expr::Literal>()) {
    return literal->value.tag() == value.tag();
  }
  // The scan reads -5 as one value, while a parse may hold it as a negation of the literal 5. Both
  // forms are accepted because the whole expression is replaced later, sign included.
  const auto* negation = expr.get_if<Expr::UnaryOp>();
  if (negation == nullptr || negation->op != UnaryOperator::Neg) return false;
  const auto* operand = negation->expr->get_if<Expr::Literal>();
  return operand != nullptr && operand->value.tag() == value.tag() &&
         (value.tag() == ValueTag::Integer || value.tag() == ValueTag::Real);
}

}  // namespace

// For "INSERT INTO t VALUES(1,'a');" the result is "INSERT INTO t VALUES ($1, $2)" with the values
// 1 and a. Text up to VALUES is kept byte for byte, so a difference in case or spacing there makes
// another shape; spacing inside the list does not.
std::optional<InsertLiterals> extract_insert_literals(std::string_view sql) {
  if (sql.empty() || base::ascii_lower(sql[0]) != 'i') return std::nullopt;
  Scanner scan(sql);
  if (!scan.keyword_then_space("insert")) return std::nullopt;
  scan.skip_space();
  if (!scan.keyword_then_space("into")) return std::nullopt;
  auto values_at = scan.find_values_word();
  if (!values_at) return std::nullopt;
  std::size_t prefix_end = *values_at + 6;
  scan.seek(prefix_end);
  scan.skip_space();
  if (scan.at_end() || scan.peek() != '(') return std::nullopt;
  scan.seek(scan.pos() + 1);

  InsertLiterals out;
  for (;;) {
    scan.skip_space();
    auto value = scan.value();
    // Also ends the scan for "()" and for a trailing comma as in "(1,)", where no value follows.
    if (!value) return std::nullopt;
    out.values.push_back(std::move(*value));
    scan.skip_space();
    if (scan.at_end()) return std::nullopt;
    char c = scan.peek();
    scan.seek(scan.pos() + 1);
    if (c == ')') break;
    if (c != ',') return std::nullopt;
  }
  while (!scan.at_end()) {
    char c = scan.peek();
    // A second row, ON CONFLICT, RETURNING or a comment after the list all stop here, so none of
    // them is lost from the rewritten text.
    if (!is_ascii_space_no_vtab(c) && c != ';') return std::nullopt;
    scan.seek(scan.pos() + 1);
  }

  out.rewritten_sql.reserve(prefix_end + 2 + out.values.size() * 5);
  out.rewritten_sql.append(sql.substr(0, prefix_end));
  out.rewritten_sql.append(" (");
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    if (i > 0) out.rewritten_sql.append(", ");
    fmt::format_to(std::back_inserter(out.rewritten_sql), "${}", i + 1);
  }
  out.rewritten_sql.push_back(')');
  return out;
}

std::optional<Statement> parameterise_insert_literals(Statement parsed,
                                                      std::span<const Value> values) {
  auto* insert = parsed.get_if<InsertStmt>();
  if (insert == nullptr || insert->on_conflict || insert->returning) return std::nullopt;
  auto* rows = std::get_if<InsertSource::Values>(&insert->source.node);
  if (rows == nullptr || rows->rows.size() != 1 || rows->rows[0].size() != values.size()) {
    return std::nullopt;
  }
  std::vector<Expr>& row = rows->rows[0];
  // Every position is checked before any is replaced, so the loop below works on a row known to
  // match throughout.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!is_plain_literal(row[i], values[i])) return std::nullopt;
  }
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = Expr(Expr::Parameter{i + 1});
  return parsed;
}

}  // namespace keldorn::sql
