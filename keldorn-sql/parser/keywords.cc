/*
 * Answers whether a word belongs to one of three fixed keyword lists, ignoring ASCII case. Each
 * list is sorted into a second array at compile time, and the lookups share one binary search over
 * those copies. The words are stored in upper case, because the search converts only the word it
 * is given.
 */
#include "keldorn-sql/parser/keywords.h"

#include <algorithm>
#include <array>
#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql::parser {

namespace {

template <std::size_t N>
bool contains_upper(const std::array<std::string_view, N>& sorted, std::string_view word) {
  // The limit equals the buffer size, so a word of 24 characters still fits and one of 25 is
  // rejected before copying. The longest listed words have 15; a keyword over 24 would need both
  // numbers raised.
  if (word.size() > 24) return false;
  char buf[24];
  for (std::size_t i = 0; i < word.size(); ++i) buf[i] = base::ascii_upper(word[i]);
  return std::binary_search(sorted.begin(), sorted.end(), std::string_view(buf, word.size()));
}

// Sorted.
constexpr std::array<std::string_view, 72> kReservedForAlias = {
    "AND",       "ANTI",        "APPLY",     "AS",      "ASC",    "BETWEEN", "CASE",
    "COLLATE",   "CROSS",       "DEFAULT",   "DESC",    "DO",     "ELSE",    "END",
    "ESCAPE",    "EXCEPT",      "FETCH",     "FILTER",  "FOR",    "FROM",    "FULL",
    "GROUP",     "HAVING",      "IGNORE",    "ILIKE",   "IN",     "INCLUDE", "INNER",
    "INTERSECT", "INTO",        "IS",        "ISNULL",  "JOIN",   "LATERAL", "LEFT",
    "LIKE",      "LIMIT",       "MINUS",     "NATURAL", "NOT",    "NOTNULL", "NULLS",
    "OFFSET",    "ON",          "OR",        "ORDER",   "OUTER",  "OVER",    "PARTITION",
    "QUALIFY",   "RESPECT",     "RETURNING", "RIGHT",   "SELECT", "SEMI",    "SET",
    "SIMILAR",   "TABLESAMPLE", "THEN",      "UNION",   "USING",  "VALUES",  "WHEN",
    "WHERE",     "WINDOW",      "WITH",      "WITHIN",  "XOR",    "DIV",     "AT",
    "EXCLUDE",   "RENAME",
};

// Neither this list nor the alias list contains the other: ALL and DISTINCT appear only here, LEFT
// and NOT only there. The declared size must equal the number of words, since a spare slot would
// be an empty view and make the empty word match.
constexpr std::array<std::string_view, 45> kReservedForIdentifier = {
    "ALL",       "AND",    "AS",      "ASC",       "BETWEEN", "CROSS", "DESC",   "DISTINCT",
    "ELSE",      "END",    "EXCEPT",  "FETCH",     "FOR",     "FROM",  "GROUP",  "HAVING",
    "ILIKE",     "IN",     "INNER",   "INTERSECT", "INTO",    "IS",    "ISNULL", "JOIN",
    "LIKE",      "LIMIT",  "NATURAL", "NOTNULL",   "OFFSET",  "ON",    "OR",     "ORDER",
    "RETURNING", "SELECT", "SET",     "SIMILAR",   "THEN",    "UNION", "USING",  "VALUES",
    "WHEN",      "WHERE",  "WINDOW",  "WITH",      "COLLATE",
};

// Plurals count only where listed, so DAYS is found but DECADES is not.
constexpr std::array<std::string_view, 43> kDateTimeFields = {
    "CENTURY",
    "DATE",
    "DATETIME",
    "DAY",
    "DAYOFWEEK",
    "DAYOFYEAR",
    "DAYS",
    "DECADE",
    "DOW",
    "DOY",
    "EPOCH",
    "HOUR",
    "HOURS",
    "ISODOW",
    "ISOWEEK",
    "ISOYEAR",
    "JULIAN",
    "MICROSECOND",
    "MICROSECONDS",
    "MILLENIUM",
    "MILLENNIUM",
    "MILLISECOND",
    "MILLISECONDS",
    "MINUTE",
    "MINUTES",
    "MONTH",
    "MONTHS",
    "NANOSECOND",
    "NANOSECONDS",
    "QUARTER",
    "SECOND",
    "SECONDS",
    "TIME",
    "TIMEZONE",
    "TIMEZONE_ABBR",
    "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE",
    "TIMEZONE_REGION",
    "WEEK",
    "WEEKS",
    "YEAR",
    "YEARS",
    "WEEKDAY",
};

template <std::size_t N>
constexpr std::array<std::string_view, N> sorted(std::array<std::string_view, N> a) {
  std::sort(a.begin(), a.end());
  return a;
}

// Lookups must use these copies, as binary search needs ordered input and the lists above may be
// written in any order.
constexpr auto kAliasSorted = sorted(kReservedForAlias);
constexpr auto kIdentSorted = sorted(kReservedForIdentifier);
constexpr auto kFieldsSorted = sorted(kDateTimeFields);

}  // namespace

// For example, "Left" becomes LEFT and is found here, while the identifier test below returns
// false for it.
bool is_reserved_for_alias(std::string_view word) {
  return contains_upper(kAliasSorted, word);
}

bool is_reserved_for_identifier(std::string_view word) {
  return contains_upper(kIdentSorted, word);
}

bool is_date_time_field(std::string_view word) {
  return contains_upper(kFieldsSorted, word);
}

}  // namespace keldorn::sql::parser
