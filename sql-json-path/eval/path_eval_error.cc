/*
 * Turns an error's kind into its message by filling that kind's template with the stored values
 * first, second and third. The template fixes which value goes where, so code that raises a kind
 * has to pass its values in that order. They are strings already and enter the text unchanged.
 */
#include "sql-json-path/eval/path_eval_error.h"

#include <fmt/format.h>

namespace keldorn::json_path {

std::string PathEvalError::message() const {
  using K = PathErrorKind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point at a
  // kind added without a message.
  switch (kind) {
    case K::KeyNotFound:
      return fmt::format("JSON object does not contain key \"{}\"", first);
    case K::ArrayAccessorNotArray:
      return "jsonpath array accessor can only be applied to an array";
    case K::WildcardArrayAccessorNotArray:
      return "jsonpath wildcard array accessor can only be applied to an array";
    case K::MemberAccessorNotObject:
      return "jsonpath member accessor can only be applied to an object";
    case K::WildcardMemberAccessorNotObject:
      return "jsonpath wildcard member accessor can only be applied to an object";
    // The element step raises this in strict mode only; a lax subscript outside the array selects
    // nothing.
    case K::SubscriptOutOfBounds:
      return "jsonpath array subscript is out of bounds";
    // Besides values outside the 32-bit range, subscript_index gives this when parse_numeric
    // refuses the number's text.
    case K::SubscriptOutOfIntegerRange:
      return "jsonpath array subscript is out of integer range";
    // Covers a subscript that gives no item, several items, a datetime or a value that is not a
    // number.
    case K::SubscriptNotNumeric:
      return "jsonpath array subscript is not a single numeric value";
    case K::VariableNotFound:
      return fmt::format("could not find jsonpath variable \"{}\"", first);
    case K::VarsNotObject:
      return "\"vars\" argument is not an object";
    // The value is the symbol from unary_op_text, so negating a string reads "operand of unary
    // jsonpath operator - is not a numeric value".
    case K::UnaryOperandNotNumeric:
      return fmt::format("operand of unary jsonpath operator {} is not a numeric value", first);
    case K::LeftOperandNotNumeric:
      return fmt::format("left operand of jsonpath operator {} is not a single numeric value",
                         first);
    case K::RightOperandNotNumeric:
      return fmt::format("right operand of jsonpath operator {} is not a single numeric value",
                         first);
    // The value is the bare method name, as the template adds the dot and the parentheses: abs is
    // printed as .abs().
    case K::MethodNeedsNumeric:
      return fmt::format("jsonpath item method .{}() can only be applied to a numeric value",
                         first);
    case K::SizeNeedsArray:
      return "jsonpath item method .size() can only be applied to an array";
    case K::KeyValueNeedsObject:
      return "jsonpath item method .keyvalue() can only be applied to an object";
    case K::DivisionByZero:
      return "division by zero";
    // eval_path_unary_op uses this for any failed negation, and eval_path_binary_op for any error
    // but division by zero.
    case K::NumericOverflow:
      return "value overflows numeric format";
    case K::SingleBooleanExpected:
      return "single boolean result is expected";
    case K::DatetimeNeedsString:
      return "jsonpath item method .datetime() can only be applied to a string";
    // Only the template is scanned for braces, so a value that itself contains { or } is printed
    // as it is.
    case K::DatetimeFormatNotRecognized:
      return fmt::format("datetime format is not recognized: {}", first);
    case K::ZonedButNotTimed:
      return "datetime format is zoned but not timed";
    case K::InvalidDatetimeInput:
      return fmt::format("invalid datetime input: {}", first);
    case K::InvalidFormatSeparator:
      return fmt::format("invalid datetime format separator: {}", first);
    case K::InvalidFieldValue:
      return fmt::format("invalid value {} for {}", first, second);
    case K::TrailingCharacters:
      return "trailing characters remain in input string after datetime format";
    case K::UnmatchedFormatCharacter:
      return fmt::format("unmatched format character {}", first);
    case K::InputTooShort:
      return "input string is too short for datetime format";
    // The type converted from comes first and the type converted to second; swapped, the message
    // would describe the opposite conversion.
    case K::TimeZoneUsageRequired:
      return fmt::format("cannot convert value from {} to {} without time zone usage", first,
                         second);
    case K::InvalidDatetimeTemplate:
      return fmt::format("invalid datetime template: {}", first);
    case K::UnsupportedTemplateDirective:
      return fmt::format("template directive {} is not supported by jsonpath", first);
    case K::MethodNeedsStringOrNumeric:
      return fmt::format(
          "jsonpath item method .{}() can only be applied to a string or numeric value", first);
    // The one template with three values, in the order argument, method name, type.
    case K::InvalidMethodArgument:
      return fmt::format("argument \"{}\" of jsonpath item method .{}() is invalid for type {}",
                         first, second, third);
    case K::BooleanMethodBadInput:
      return "jsonpath item method .boolean() can only be applied to a boolean, string, or "
             "numeric value";
    case K::StringMethodBadInput:
      return "jsonpath item method .string() can only be applied to a boolean, string, numeric, "
             "or datetime value";
    case K::MethodNeedsString:
      return fmt::format("jsonpath item method .{}() can only be applied to a string", first);
    case K::KindFormatNotRecognized:
      return fmt::format("{} format is not recognized: \"{}\"", first, second);
    case K::NanOrInfinityNotAllowed:
      return fmt::format("NaN or Infinity is not allowed for jsonpath item method .{}()", first);
    // The limits are part of the text here and in the scale message below, so a change to the
    // accepted ranges has to be repeated in both.
    case K::NumericPrecisionOutOfRange:
      return fmt::format("NUMERIC precision {} must be between 1 and 1000", first);
    case K::NumericScaleOutOfRange:
      return fmt::format("NUMERIC scale {} must be between -1000 and 1000", first);
    case K::DecimalPrecisionNotInteger:
      return "precision of jsonpath item method .decimal() is out of range for type integer";
    case K::DecimalScaleNotInteger:
      return "scale of jsonpath item method .decimal() is out of range for type integer";
    case K::TimePrecisionNotInteger:
      return fmt::format(
          "time precision of jsonpath item method .{}() is out of range for type integer", first);
    // The stored value is the whole message: path_item_json puts the decoder's text there, and an
    // empty one would print nothing.
    case K::StoredValueInvalid:
      return first;
    case K::Interrupted:
      return "the operation was cancelled";
  }
  // Reached only for a kind outside the enumerators. It repeats the text of NumericOverflow, the
  // kind a default-built PathEvalError has.
  return "value overflows numeric format";
}

}  // namespace keldorn::json_path
