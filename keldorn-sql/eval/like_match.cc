#include "keldorn-sql/eval/like_match.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "keldorn-base/utf8.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kMaxPatternBytes = 10000;

// Texts are matched by code point, decoded in place so matching allocates nothing. Any
// sequence of UTF-8's shape is one character (base::Utf8Reading::Shape); a byte that
// does not start one stands for itself (as a value no scalar value takes), so malformed
// text compares byte by byte.
struct Cursor {
  std::string_view text;

  // The code point at `pos` and its length.
  std::pair<char32_t, std::size_t> at(std::size_t pos) const {
    std::size_t next = pos;
    if (const auto c = base::decode_utf8(text, next, base::Utf8Reading::Shape)) {
      return {*c, next - pos};
    }
    return {0x110000 + static_cast<unsigned char>(text[pos]), 1};
  }
};

char32_t fold(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// One backtracking point: the last `%` seen and the text position it has absorbed up
// to. A later `%` replaces it, which suffices for `%` and `_` patterns and keeps the
// work within text length times pattern length.
bool like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape) {
  const Cursor t{text}, p{pattern};
  const std::size_t n = text.size(), m = pattern.size();
  std::size_t i = 0, j = 0;
  bool have_star = false;
  std::size_t star_j = 0, star_i = 0;
  while (i < n) {
    const auto [tc, tlen] = t.at(i);
    if (j < m) {
      const auto [pc, plen] = p.at(j);
      if (escape && pc == *escape && j + plen < m) {
        const auto [lc, llen] = p.at(j + plen);
        if (fold(lc) == fold(tc)) {
          i += tlen;
          j += plen + llen;
          continue;
        }
      } else if (pc == '%') {
        have_star = true;
        star_j = j + plen;
        star_i = i;
        j = star_j;
        continue;
      } else if (pc == '_' || fold(pc) == fold(tc)) {
        i += tlen;
        j += plen;
        continue;
      }
    }
    if (!have_star) return false;
    // Let the `%` absorb one more character and try again after it.
    star_i += t.at(star_i).second;
    i = star_i;
    j = star_j;
  }
  while (j < m) {
    const auto [pc, plen] = p.at(j);
    if (escape && pc == *escape && j + plen < m) return false;
    if (pc != '%') return false;
    j += plen;
  }
  return true;
}

}  // namespace

SqlResult<Value> eval_like(const Value& value, const Value& pattern, const Value* escape,
                           bool negated) {
  if (value.is_null() || pattern.is_null()) return Value::null();
  if (value.tag() != ValueTag::Text) {
    return std::unexpected(SqlError::type_mismatch("TEXT", value_type_name(value)));
  }
  if (pattern.tag() != ValueTag::Text) {
    return std::unexpected(SqlError::type_mismatch("TEXT", value_type_name(pattern)));
  }
  const std::string_view p = pattern.as_text();
  if (p.size() > kMaxPatternBytes) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("LIKE pattern too long ({} chars, max {})", p.size(), kMaxPatternBytes)));
  }
  std::optional<char32_t> escape_char;
  if (escape != nullptr) {
    if (escape->is_null()) return Value::null();
    if (escape->tag() != ValueTag::Text) {
      return std::unexpected(SqlError::type_mismatch("TEXT", "non-text"));
    }
    const std::string_view e = escape->as_text();
    if (e.empty() || Cursor{e}.at(0).second != e.size()) {
      return std::unexpected(SqlError::invalid_value("ESCAPE must be a single character"));
    }
    escape_char = Cursor{e}.at(0).first;
  }
  return Value::boolean(like_match(value.as_text(), p, escape_char) != negated);
}

}  // namespace keldorn::sql
