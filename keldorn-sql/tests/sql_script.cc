/*
 * Parses the text of a script test into ScriptRecord values in one forward pass. read_script
 * splits the text into lines, hands each header to read_header and an optional params line to
 * read_params, which cuts it at commas and calls read_literal on each piece; it gathers the SQL
 * and rows itself. The helpers report a bare reason, read_script adds the line number, and the
 * first error ends the read with no records returned.
 */
#include "keldorn-sql/tests/sql_script.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace keldorn::sql::testing {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Matches a whole word: "query rowsort" with "query" leaves "rowsort", while "queryx" fails. rest
// is meaningful only when true comes back, since a failed match may already have overwritten it.
bool starts_with_word(std::string_view line, std::string_view word, std::string_view& rest) {
  if (!line.starts_with(word)) return false;
  rest = line.substr(word.size());
  if (!rest.empty() && rest.front() != ' ') return false;
  rest = trim(rest);
  return true;
}

// One parameter: an integer, a real (with a '.' or an exponent, or NaN), NULL or a
// quoted text with '' for a quote inside.
std::expected<Value, std::string> read_literal(std::string_view text) {
  text = trim(text);
  if (text == "NULL") return Value::null();
  if (text == "NaN") return Value::real(std::numeric_limits<double>::quiet_NaN());
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string out;
    // The bounds leave out the outer quotes. At an inner quote one is kept and the next character
    // skipped, so 'it''s' gives it's.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      out.push_back(text[i]);
      if (text[i] == '\'') ++i;
    }
    return Value::text(std::move(out));
  }
  // Without a dot or an exponent the text must parse as a 64-bit integer to its last character;
  // one out of range is an error and does not turn into a real.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size()) return Value::integer(n);
  } else {
    double x = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    if (ec == std::errc() && end == text.data() + text.size()) return Value::real(x);
  }
  return std::unexpected(fmt::format("not a parameter literal: {}", text));
}

// Pieces are cut at commas outside quotes. A doubled quote flips the flag twice, so the comma in
// 'a'',b' stays in the text. An empty list still yields one empty piece, which read_literal
// rejects.
std::expected<std::vector<Value>, std::string> read_params(std::string_view list) {
  std::vector<Value> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] == '\'') quoted = !quoted;
    if (i == list.size() || (list[i] == ',' && !quoted)) {
      auto v = read_literal(list.substr(start, i - start));
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
      start = i + 1;
    }
  }
  return out;
}

std::expected<ScriptRecord, std::string> read_header(std::string_view line) {
  ScriptRecord r;
  std::string_view rest;
  if (starts_with_word(line, "statement", rest)) {
    std::string_view arg;
    if (rest == "ok") {
      r.kind = ScriptRecord::Kind::StatementOk;
    } else if (starts_with_word(rest, "count", arg)) {
      r.kind = ScriptRecord::Kind::StatementCount;
      // The whole argument must be digits: an empty one, a sign or trailing text is refused.
      auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), r.count);
      if (ec != std::errc() || end != arg.data() + arg.size()) {
        return std::unexpected(fmt::format("not a row count: {}", arg));
      }
    } else if (starts_with_word(rest, "error", arg) && !arg.empty()) {
      r.kind = ScriptRecord::Kind::StatementError;
      r.error = std::string(arg);
    } else {
      return std::unexpected(fmt::format("unknown statement header: {}", line));
    }
  } else if (starts_with_word(line, "query", rest)) {
    r.kind = ScriptRecord::Kind::Query;
    if (rest == "rowsort") {
      r.rowsort = true;
    } else if (!rest.empty()) {
      return std::unexpected(fmt::format("unknown query option: {}", rest));
    }
  } else if (starts_with_word(line, "table", rest) && !rest.empty()) {
    r.kind = ScriptRecord::Kind::Table;
    r.sql = std::string(rest);
  } else {
    return std::unexpected(fmt::format("unknown record header: {}", line));
  }
  return r;
}

}  // namespace

std::expected<std::vector<ScriptRecord>, std::string> read_script(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<ScriptRecord> records;
  std::size_t i = 0;
  // at is a zero-based index into lines, hence the + 1; callers that start from r.line, already
  // 1-based, subtract one first.
  auto fail = [&](std::size_t at, const std::string& why) {
    return std::unexpected(fmt::format("line {}: {}", at + 1, why));
  };
  while (i < lines.size()) {
    std::string_view line = trim(lines[i]);
    if (line.empty() || line.starts_with('#')) {
      ++i;
      continue;
    }
    auto header = read_header(line);
    if (!header) return fail(i, header.error());
    ScriptRecord r = std::move(*header);
    r.line = static_cast<int>(i + 1);
    ++i;
    const bool is_table = r.kind == ScriptRecord::Kind::Table;
    if (!is_table && i < lines.size() && trim(lines[i]).starts_with("params:")) {
      auto params = read_params(trim(lines[i]).substr(7));
      if (!params) return fail(i, params.error());
      r.params = std::move(*params);
      ++i;
    }
    bool in_rows = is_table;
    if (is_table) {
      if (i >= lines.size() || trim(lines[i]) != "----") return fail(i, "expected ----");
      ++i;
    }
    // Only a blank line or the end of the text closes a record, so inside it a '#' line is SQL or
    // a row, and neither part can hold a blank line. Rows keep their outer spaces, since only a
    // carriage return is cut, and a second ---- counts as a row.
    for (; i < lines.size() && !trim(lines[i]).empty(); ++i) {
      std::string_view body = lines[i];
      if (body.ends_with('\r')) body.remove_suffix(1);
      if (!in_rows && trim(body) == "----") {
        if (r.kind != ScriptRecord::Kind::Query) return fail(i, "rows after a statement");
        in_rows = true;
      } else if (in_rows) {
        r.rows.emplace_back(body);
      } else {
        if (!r.sql.empty()) r.sql.push_back('\n');
        r.sql.append(body);
      }
    }
    // Both gaps are certain only once the body has ended, so the header's line is named.
    if (!is_table && r.sql.empty()) return fail(r.line - 1, "a record without SQL");
    if (r.kind == ScriptRecord::Kind::Query && !in_rows) return fail(r.line - 1, "expected ----");
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace keldorn::sql::testing
