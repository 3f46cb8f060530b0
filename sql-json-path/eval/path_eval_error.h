// The one error of path evaluation: a kind from the fixed catalogue and the values its
// message names, printed through that kind's template. Two kinds are always raised,
// whatever a caller's silent flag says: a variable the vars object lacks and a datetime
// conversion that needs a time zone. Interrupted and StoredValueInvalid are no catalogue
// kinds: one carries a set cancellation flag up to the SQL caller, the other the
// decoder's message for a stored JSONB node it refuses (always raised).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace keldorn::json_path {

enum class PathErrorKind : std::uint8_t {
  KeyNotFound,
  ArrayAccessorNotArray,
  WildcardArrayAccessorNotArray,
  MemberAccessorNotObject,
  WildcardMemberAccessorNotObject,
  SubscriptOutOfBounds,
  SubscriptOutOfIntegerRange,
  SubscriptNotNumeric,
  VariableNotFound,
  VarsNotObject,
  UnaryOperandNotNumeric,
  LeftOperandNotNumeric,
  RightOperandNotNumeric,
  MethodNeedsNumeric,
  SizeNeedsArray,
  KeyValueNeedsObject,
  DivisionByZero,
  NumericOverflow,
  SingleBooleanExpected,
  DatetimeNeedsString,
  DatetimeFormatNotRecognized,
  ZonedButNotTimed,
  InvalidDatetimeInput,
  InvalidFormatSeparator,
  InvalidFieldValue,
  TrailingCharacters,
  UnmatchedFormatCharacter,
  InputTooShort,
  TimeZoneUsageRequired,
  InvalidDatetimeTemplate,
  UnsupportedTemplateDirective,
  MethodNeedsStringOrNumeric,
  InvalidMethodArgument,
  BooleanMethodBadInput,
  StringMethodBadInput,
  MethodNeedsString,
  KindFormatNotRecognized,
  NanOrInfinityNotAllowed,
  NumericPrecisionOutOfRange,
  NumericScaleOutOfRange,
  DecimalPrecisionNotInteger,
  DecimalScaleNotInteger,
  TimePrecisionNotInteger,
  StoredValueInvalid = 254,
  Interrupted = 255,
};

struct PathEvalError {
  PathErrorKind kind = PathErrorKind::NumericOverflow;
  // The values the message names, in its order (operators as their one character,
  // integers in decimal).
  std::string first;
  std::string second;
  std::string third;

  std::string message() const;
  bool always_raised() const {
    return kind == PathErrorKind::VariableNotFound ||
           kind == PathErrorKind::TimeZoneUsageRequired ||
           kind == PathErrorKind::StoredValueInvalid;
  }
};

inline PathEvalError path_error(PathErrorKind kind, std::string first = {}, std::string second = {},
                                std::string third = {}) {
  return PathEvalError{kind, std::move(first), std::move(second), std::move(third)};
}

template <typename T>
using PathResult = std::expected<T, PathEvalError>;

}  // namespace keldorn::json_path
