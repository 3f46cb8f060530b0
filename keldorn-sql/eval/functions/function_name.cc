/*
 * Maps upper-case names to enumerators and back through one table whose positions equal the
 * enumerator values, so a cast is enough in either direction. At compile time the positions are
 * sorted into groups by name length. A lookup takes the group for its length and compares only
 * within it, and the reverse mapping indexes the table directly. The table and the enumeration
 * must change together; the static assertions catch a wrong count and a shift at the two ends of
 * the constructor block.
 */
#include "keldorn-sql/eval/functions/function_name.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace keldorn::sql {

namespace {

// In enumeration order.
constexpr std::array<std::string_view, kScalarFunctionCount> kNames = {
    "UPPER",
    "LOWER",
    "TRIM",
    "LTRIM",
    "RTRIM",
    "INSTR",
    "LENGTH",
    "SUBSTR",
    "SUBSTRING",
    "CONCAT",
    "REPLACE",
    "HEX",
    "TYPEOF",
    "ABS",
    "FLOOR",
    "CEIL",
    "CEILING",
    "SIGN",
    "SQRT",
    "ROUND",
    "RANDOM",
    "MIN",
    "MAX",
    "LEAST",
    "GREATEST",
    "NOW",
    "CURRENT_DATE",
    "STATEMENT_TIMESTAMP",
    "TRANSACTION_TIMESTAMP",
    "CLOCK_TIMESTAMP",
    "CURRENT_TIMESTAMP",
    "LOCALTIMESTAMP",
    "CURRENT_TIME",
    "LOCALTIME",
    "DATE",
    "TIME",
    "DATETIME",
    "STRFTIME",
    "JULIANDAY",
    "UNIXEPOCH",
    "TIMEDIFF",
    "AGE",
    "DATE_TRUNC",
    "DATE_BIN",
    "EXTRACT",
    "DATE_PART",
    "DATEPART",
    "ISFINITE",
    "MAKE_DATE",
    "MAKE_TIME",
    "MAKE_TIMESTAMP",
    "MAKE_INTERVAL",
    "JUSTIFY_DAYS",
    "JUSTIFY_HOURS",
    "JUSTIFY_INTERVAL",
    "AT_TIMEZONE",
    "JSON_HAS_KEY",
    "JSONB_HAS_KEY",
    "JSON_HAS_ANY_KEY",
    "JSONB_HAS_ANY_KEY",
    "JSON_HAS_ALL_KEYS",
    "JSONB_HAS_ALL_KEYS",
    "JSON_EXTRACT",
    "JSON_VALUE",
    "JSON_QUERY",
    "JSON_EXISTS",
    "JSON_ARRAY_LENGTH",
    "JSONB_ARRAY_LENGTH",
    "JSON_OBJECT_LENGTH",
    "JSONB_OBJECT_LENGTH",
    "JSON_TYPEOF",
    "JSONB_TYPEOF",
    "JSON_VALID",
    "JSON_PRETTY",
    "JSONB_PRETTY",
    "JSON_STRIP_NULLS",
    "JSONB_STRIP_NULLS",
    "TO_JSON",
    "TO_JSONB",
    "ROW_TO_JSON",
    "ROW_TO_JSONB",
    "JSON_EXTRACT_PATH",
    "JSONB_EXTRACT_PATH",
    "JSON_EXTRACT_PATH_TEXT",
    "JSONB_EXTRACT_PATH_TEXT",
    "JSON_BUILD_ARRAY",
    "JSONB_BUILD_ARRAY",
    "JSON_BUILD_OBJECT",
    "JSONB_BUILD_OBJECT",
    "JSON_OBJECT",
    "JSON_SET",
    "JSONB_SET",
    "JSON_INSERT",
    "JSONB_INSERT",
    "JSONB_PATH_EXISTS",
    "JSONB_PATH_MATCH",
    "JSONB_PATH_QUERY_ARRAY",
    "JSONB_PATH_QUERY_FIRST",
    "JSONB_PATH_QUERY_ARRAY_TZ",
    "JSONB_PATH_QUERY_FIRST_TZ",
    "JSONB_PATH_QUERY_TZ",
    "JSONB_PATH_EXISTS_TZ",
    "JSONB_PATH_MATCH_TZ",
    "STRIP",
    "SETWEIGHT",
    "NUMNODE",
    "TS_LEXIZE",
    "TS_HEADLINE",
    "TS_RANK",
    "TS_RANK_CD",
    "TO_TSVECTOR",
    "TO_TSQUERY",
    "PLAINTO_TSQUERY",
    "PHRASETO_TSQUERY",
    "WEBSEARCH_TO_TSQUERY",
};

// Length of JSONB_PATH_QUERY_ARRAY_TZ. A longer name would land in no bucket, leaving the total
// short and failing the first assertion below.
constexpr std::size_t kLongestName = 25;

// The names grouped by length: the length picks a bucket, so a lookup compares the
// name only with the few names of its own length.
struct LengthBuckets {
  // Positions in kNames, grouped by name length; a byte is enough for 115 of them.
  std::array<std::uint8_t, kScalarFunctionCount> order{};
  // Names of length n occupy order from start[n] up to but not including start[n + 1]. Lengths 0
  // to 25 need 26 entries, and one more closes the last group.
  std::array<std::uint8_t, kLongestName + 2> start{};
};

// Goes through all names once per length, so a group keeps enumeration order. No name is shorter
// than three letters, so start[3] is 0; HEX (11) and ABS (13) come first, and with MIN, MAX, NOW
// and AGE the group ends at start[4] = 6.
constexpr LengthBuckets make_buckets() {
  LengthBuckets b;
  std::size_t next = 0;
  for (std::size_t len = 0; len <= kLongestName; ++len) {
    b.start[len] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i].size() == len) b.order[next++] = static_cast<std::uint8_t>(i);
    }
  }
  b.start[kLongestName + 1] = static_cast<std::uint8_t>(next);
  return b;
}

constexpr LengthBuckets kBuckets = make_buckets();

static_assert(kBuckets.start[kLongestName + 1] == kScalarFunctionCount,
              "every name must fit a length bucket");
// is_text_search_constructor compares against this position, so the constructors must stay
// together at the end.
static_assert(kNames[kTableFunctionCount] == "TO_TSVECTOR");
// A name left out would leave an empty last entry, which the bucket total still counts under
// length 0; this line catches it.
static_assert(kNames[kScalarFunctionCount - 1] == "WEBSEARCH_TO_TSQUERY");

// Eight bytes of a name from `p` on, as one word.
std::uint64_t word_at(const char* p) noexcept {
  // Copying avoids an unaligned read. Eight bytes must be readable at the pointer, which is why
  // only names of eight letters or more come here. The words are compared for equality only, so
  // byte order does not matter.
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

std::optional<ScalarFunction> find_scalar_function(std::string_view upper_name) noexcept {
  const std::size_t len = upper_name.size();
  // Keeps start[len + 1] inside the table: length 25 reads its last entry.
  if (len > kLongestName) return std::nullopt;
  if (len == 0) return std::nullopt;
  const std::size_t first = kBuckets.start[len];
  const std::size_t last = kBuckets.start[len + 1];
  // Looked up for every evaluated call. A name of eight letters or more is compared by
  // its first and last eight bytes as two words, which cover it up to sixteen letters;
  // a shorter one by its first and last letter before the whole name.
  if (len >= 8) {
    const std::uint64_t head = word_at(upper_name.data());
    // For CURRENT_DATE, twelve letters, the tail starts at byte 4 and overlaps the head by four
    // bytes.
    const std::uint64_t tail = word_at(upper_name.data() + len - 8);
    for (std::size_t k = first; k < last; ++k) {
      const std::uint8_t index = kBuckets.order[k];
      const std::string_view name = kNames[index];
      if (word_at(name.data()) != head || word_at(name.data() + len - 8) != tail) continue;
      // From 17 letters on, the two words leave a gap in the middle, such as three bytes in
      // STATEMENT_TIMESTAMP, so the whole name has to be compared.
      if (len <= 16 || name == upper_name) return static_cast<ScalarFunction>(index);
    }
    return std::nullopt;
  }
  for (std::size_t k = first; k < last; ++k) {
    const std::uint8_t index = kBuckets.order[k];
    const std::string_view name = kNames[index];
    if (name[0] != upper_name[0] || name[len - 1] != upper_name[len - 1]) continue;
    if (name == upper_name) return static_cast<ScalarFunction>(index);
  }
  return std::nullopt;
}

// The value must be a real enumerator, since it indexes the table unchecked. The view refers to a
// string literal and stays valid for the whole run.
std::string_view scalar_function_name(ScalarFunction fn) noexcept {
  return kNames[static_cast<std::size_t>(fn)];
}

}  // namespace keldorn::sql
