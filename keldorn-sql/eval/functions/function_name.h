// The closed set of built-in scalar function names. A name is recognised only in the
// upper-case spelling the front end folds every call to, compared byte for byte, so a
// name holding non-ASCII letters matches only exactly. Recognition allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace keldorn::sql {

enum class ScalarFunction : std::uint8_t {
  // Strings.
  Upper,
  Lower,
  Trim,
  Ltrim,
  Rtrim,
  Instr,
  Length,
  Substr,
  Substring,
  Concat,
  Replace,
  Hex,
  Typeof,
  // Numbers and value choice.
  Abs,
  Floor,
  Ceil,
  Ceiling,
  Sign,
  Sqrt,
  Round,
  Random,
  Min,
  Max,
  Least,
  Greatest,
  // Clocks and date/time.
  Now,
  CurrentDate,
  StatementTimestamp,
  TransactionTimestamp,
  ClockTimestamp,
  CurrentTimestamp,
  LocalTimestamp,
  CurrentTime,
  LocalTime,
  Date,
  Time,
  Datetime,
  Strftime,
  Julianday,
  Unixepoch,
  Timediff,
  Age,
  DateTrunc,
  DateBin,
  Extract,
  DatePart,
  Datepart,
  Isfinite,
  MakeDate,
  MakeTime,
  MakeTimestamp,
  MakeInterval,
  JustifyDays,
  JustifyHours,
  JustifyInterval,
  AtTimezone,
  // JSON.
  JsonHasKey,
  JsonbHasKey,
  JsonHasAnyKey,
  JsonbHasAnyKey,
  JsonHasAllKeys,
  JsonbHasAllKeys,
  JsonExtract,
  JsonValue,
  JsonQuery,
  JsonExists,
  JsonArrayLength,
  JsonbArrayLength,
  JsonObjectLength,
  JsonbObjectLength,
  JsonTypeof,
  JsonbTypeof,
  JsonValid,
  JsonPretty,
  JsonbPretty,
  JsonStripNulls,
  JsonbStripNulls,
  ToJson,
  ToJsonb,
  RowToJson,
  RowToJsonb,
  JsonExtractPath,
  JsonbExtractPath,
  JsonExtractPathText,
  JsonbExtractPathText,
  JsonBuildArray,
  JsonbBuildArray,
  JsonBuildObject,
  JsonbBuildObject,
  JsonObject,
  JsonSet,
  JsonbSet,
  JsonInsert,
  JsonbInsert,
  // SQL/JSON path.
  JsonbPathExists,
  JsonbPathMatch,
  JsonbPathQueryArray,
  JsonbPathQueryFirst,
  JsonbPathQueryArrayTz,
  JsonbPathQueryFirstTz,
  JsonbPathQueryTz,
  JsonbPathExistsTz,
  JsonbPathMatchTz,
  // Full text.
  Strip,
  Setweight,
  Numnode,
  TsLexize,
  TsHeadline,
  TsRank,
  TsRankCd,
  // Text-search constructors, tried after every other name.
  ToTsvector,
  ToTsquery,
  PlaintoTsquery,
  PhrasetoTsquery,
  WebsearchToTsquery,
};

inline constexpr std::size_t kScalarFunctionCount = 115;
// The names before the first text-search constructor.
inline constexpr std::size_t kTableFunctionCount = 110;

// The function an upper-cased name denotes, or none.
std::optional<ScalarFunction> find_scalar_function(std::string_view upper_name) noexcept;

// The upper-case name of a function ("CURRENT_TIMESTAMP").
std::string_view scalar_function_name(ScalarFunction fn) noexcept;

constexpr bool is_text_search_constructor(ScalarFunction fn) {
  return static_cast<std::size_t>(fn) >= kTableFunctionCount;
}

}  // namespace keldorn::sql
