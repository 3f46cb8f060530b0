/*
 * Converts one evaluated value to a target type: eval_cast picks a rule by the target, and the
 * helpers then switch on the source's tag. eval_cast_interruptible wraps it for statements that
 * can be cancelled, and takes the JSON pairs and some renderings to text itself so that the flag
 * reaches them. On the JSON path an interruption keeps its identity, while other errors are
 * reworded as a refused cast.
 */
#include "keldorn-sql/eval/cast_expr.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/eval/real_literal.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/unicode_space.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> cannot_cast_type(const Value& v, std::string_view target) {
  return std::unexpected(
      SqlError::invalid_value(fmt::format("cannot cast {} to {}", value_type_name(v), target)));
}

// Quotes the source text as it was before trimming; v must hold text, since as_text is read.
std::unexpected<SqlError> cannot_cast_text(const Value& v, std::string_view target) {
  return std::unexpected(
      SqlError::invalid_value(fmt::format("cannot cast '{}' to {}", v.as_text(), target)));
}

// Truncates toward zero and clamps, since converting an out-of-range double to an integer is
// undefined in C++. The upper test is >= 2^63 because the int64 maximum, 2^63 - 1, has no exact
// double. The lower one is a strict < because -2^63 is exact and converts as it is. NaN fails both
// comparisons, so it needs its own test and gives 0.
std::int64_t saturate_to_integer(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::optional<std::int64_t> integer_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A digit must follow the optional sign, so "", "-" and "+-5" yield nothing.
  if (text.empty() || !base::is_ascii_digit(text.front())) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative range reaches one further: the magnitude of "-9223372036854775808" is 2^63,
  // allowed only with the minus sign. Negating in unsigned arithmetic (0 - 2^63 wraps to 2^63)
  // avoids signed overflow, and the cast then gives the int64 minimum.
  if (magnitude > (negative ? kLimit : kLimit - 1)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

SqlResult<Value> to_integer(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      return v;
    case ValueTag::Real:
      return Value::integer(saturate_to_integer(v.as_real()));
    case ValueTag::Boolean:
      return Value::integer(v.as_boolean() ? 1 : 0);
    case ValueTag::Text: {
      const std::string_view trimmed = parser::trim_unicode(v.as_text());
      // The exact reading goes first because a double has 53 significant bits: through the real
      // path "9007199254740993" would become 9007199254740992. Text refused here, such as "12.7"
      // or a number above the int64 range, is read as a real and then truncated to 12 or clamped
      // to the int64 maximum.
      if (auto n = integer_literal(trimmed)) return Value::integer(*n);
      if (auto n = float_text_to_integer(trimmed)) return Value::integer(*n);
      return cannot_cast_text(v, "INTEGER");
    }
    default:
      return cannot_cast_type(v, "INTEGER");
  }
}

SqlResult<Value> to_real(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      // Integers beyond 2^53 in magnitude may be rounded to a neighbouring double.
      return Value::real(static_cast<double>(v.as_integer()));
    case ValueTag::Real:
      return v;
    case ValueTag::Boolean:
      return Value::real(v.as_boolean() ? 1.0 : 0.0);
    case ValueTag::Text:
      if (auto x = parse_real_literal(parser::trim_unicode(v.as_text()))) return Value::real(*x);
      return cannot_cast_text(v, "REAL");
    default:
      return cannot_cast_type(v, "REAL");
  }
}

// Real is not an accepted source, so 1.0 is refused while the integer 1 gives true. Text has to be
// one of the listed words, ignoring case and outer spaces: " Yes " is true, but "2" is refused
// although the integer 2 is true.
SqlResult<Value> to_boolean(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      return Value::boolean(v.as_integer() != 0);
    case ValueTag::Boolean:
      return v;
    case ValueTag::Text: {
      const std::string word = base::ascii_lower(parser::trim_unicode(v.as_text()));
      if (word == "1" || word == "on" || word == "yes" || word == "true")
        return Value::boolean(true);
      if (word == "0" || word == "no" || word == "off" || word == "false") {
        return Value::boolean(false);
      }
      return cannot_cast_text(v, "BOOLEAN");
    }
    default:
      return cannot_cast_type(v, "BOOLEAN");
  }
}

// A vector is neither padded nor cut: with another size than dim it is refused, and with the same
// size it is returned as it is.
SqlResult<Value> to_vector(const Value& v, std::uint16_t dim) {
  if (v.tag() == ValueTag::Text) return parse_vector_literal(v.as_text(), dim);
  if (v.tag() == ValueTag::Vector) {
    if (v.as_vector().size() == dim) return v;
    return std::unexpected(SqlError::invalid_value(
        fmt::format("cannot cast {} to VECTOR({}) (dim mismatch)", value_type_name(v), dim)));
  }
  return cannot_cast_type(v, fmt::format("VECTOR({})", dim));
}

// Without the JSON subsystem's reader in the general conversion, text to JSON and
// JSONB is parsed here; `cancel` may be null.
SqlResult<Value> text_to_json(const Value& v, DataType target, CancellationPoll& poll) {
  // Both targets need the parse. For Json the tree serves only as a validity check, and the result
  // is built from the source text; for Jsonb the tree itself is encoded once its strings have
  // passed their check.
  auto tree = parse_json_tree(v.as_text(), poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (target.tag == ValueTag::Json) {
    auto text = json_string_from_bytes(v.as_text(), poll.flag());
    if (!text) return std::unexpected(std::move(text.error()));
    return Value::json(*text);
  }
  if (auto r = check_json_strings_interruptible(*tree, poll); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return json_to_value_interruptible(*tree, target, poll);
}

// Storage errors can be of other kinds too, so the nested error is inspected, and its null test
// must come before the dereference.
bool is_interrupted(const SqlError& e) {
  return e.kind() == SqlErrorKind::Storage && e.storage_error() != nullptr &&
         e.storage_error()->kind() == StorageErrorKind::Interrupted;
}

// Interruption passes; every other failure becomes "cannot cast {} to {}".
SqlResult<Value> map_cast_error(SqlResult<Value> r, const Value& source, DataType target) {
  if (r || is_interrupted(r.error())) return r;
  return std::unexpected(SqlError::invalid_value(
      fmt::format("cannot cast {} to {}", value_type_name(source), fmt_data_type(target))));
}

SqlResult<Value> json_cast(const Value& v, DataType target, CancellationPoll& poll,
                           bool map_errors_by_pair) {
  SqlResult<Value> r = [&]() -> SqlResult<Value> {
    switch (v.tag()) {
      case ValueTag::Text:
        return text_to_json(v, target, poll);
      case ValueTag::Json: {
        // A Json value holds text, so it takes the same parse as a Text source.
        if (target.tag == ValueTag::Jsonb) return text_to_json(v, target, poll);
        auto text = json_string_from_bytes(v.as_text(), poll.flag());
        if (!text) return std::unexpected(std::move(text.error()));
        return target.tag == ValueTag::Json ? Value::json(*text) : Value::text(*text);
      }
      case ValueTag::Jsonb: {
        if (target.tag == ValueTag::Jsonb) return v;
        auto text = jsonb_to_text_interruptible(v.bytes(), poll.flag());
        if (!text) return std::unexpected(std::move(text.error()));
        return target.tag == ValueTag::Json ? Value::json(*text) : Value::text(*text);
      }
      default:
        return cannot_cast_type(v, fmt_data_type(target));
    }
  }();
  // Either way an interruption passes and any other error is replaced, so a parser's own message
  // about malformed JSON does not reach the caller.
  if (map_errors_by_pair) return map_cast_error(std::move(r), v, target);
  if (r || is_interrupted(r.error())) return r;
  return cannot_cast_type(v, fmt_data_type(target));
}

// Tells which source and target pairs json_cast takes. Other sources with a JSON target, such as
// an Integer, end up in delegated.
bool is_json_pair(const Value& v, DataType target) {
  const bool json_target = target.tag == ValueTag::Json || target.tag == ValueTag::Jsonb;
  switch (v.tag()) {
    case ValueTag::Text:
      return json_target;
    case ValueTag::Json:
    case ValueTag::Jsonb:
      return json_target || target.tag == ValueTag::Text;
    default:
      return false;
  }
}

// cast_value_checked has three outcomes: an error, which is passed on unchanged; a value; or an
// empty optional, which is turned into the refusal here.
SqlResult<Value> delegated(const Value& v, DataType target) {
  auto r = cast_value_checked(v, target);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*r) return std::move(**r);
  return cannot_cast_type(v, fmt_data_type(target));
}

}  // namespace

std::optional<std::int64_t> float_text_to_integer(std::string_view text) {
  auto x = parse_real_literal(parser::trim_unicode(text));
  if (!x) return std::nullopt;
  return saturate_to_integer(*x);
}

SqlResult<Value> parse_vector_literal(std::string_view text, std::uint16_t dim) {
  std::string_view body = parser::trim_unicode(text);
  // Brackets are optional but are removed only as a pair: "[1,2" keeps its bracket and fails on
  // the element "[1". The size test keeps front() and back() off an empty view.
  if (body.size() > 1 && body.front() == '[' && body.back() == ']') {
    body = body.substr(1, body.size() - 2);
  }
  std::vector<float> elements;
  while (true) {
    const std::size_t comma = body.find(',');
    const std::string_view piece = parser::trim_unicode(body.substr(0, comma));
    // Empty pieces are skipped, so "[1, 2,]" has two elements and "[]" has none; the count after
    // the loop decides whether that fits dim.
    if (!piece.empty()) {
      auto f = parse_float_literal(piece);
      if (!f) {
        return std::unexpected(
            SqlError::invalid_value(fmt::format("invalid vector element: '{}'", piece)));
      }
      elements.push_back(*f);
    }
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  if (elements.size() != dim) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("vector literal has {} elements, expected {}", elements.size(), dim)));
  }
  return Value::vector(elements);
}

SqlResult<Value> eval_cast(const Value& v, DataType target) {
  // Settles NULL for every target, so the rules below start from a value that is not NULL.
  if (v.is_null() || target.tag == ValueTag::Null) return Value::null();
  switch (target.tag) {
    case ValueTag::Integer:
      return to_integer(v);
    case ValueTag::Real:
      return to_real(v);
    case ValueTag::Text: {
      if (v.tag() == ValueTag::Json) return Value::text(v.as_text());
      auto text = value_to_text(v);
      if (!text) return std::unexpected(std::move(text.error()));
      return Value::text(*text);
    }
    case ValueTag::Blob:
      if (v.tag() == ValueTag::Blob) return v;
      if (v.tag() == ValueTag::Text) {
        const std::string_view t = v.as_text();
        // The bytes of the text are taken as they stand, with no decoding of hex or escapes.
        return Value::blob({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
      }
      return cannot_cast_type(v, "BLOB");
    case ValueTag::Boolean:
      return to_boolean(v);
    case ValueTag::Vector:
      return to_vector(v, target.dim);
    case ValueTag::Json:
    case ValueTag::Jsonb:
      if (is_json_pair(v, target)) {
        // This poll is built without a flag, as eval_cast has none to give it.
        CancellationPoll none;
        return json_cast(v, target, none, false);
      }
      return delegated(v, target);
    default:
      return delegated(v, target);
  }
}

SqlResult<Value> eval_cast_interruptible(const Value& v, DataType target,
                                         const buffer::CancelFlag* cancel) {
  if (cancel == nullptr) return eval_cast(v, target);
  // Comes before the NULL shortcut, so a cancelled statement stops even on a NULL input.
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (v.is_null()) return Value::null();
  SqlResult<Value> r = [&]() -> SqlResult<Value> {
    if (is_json_pair(v, target)) {
      CancellationPoll poll(cancel);
      return json_cast(v, target, poll, true);
    }
    // Text made from these three kinds is rendered with the flag; other sources outside the JSON
    // pairs use the plain eval_cast.
    if (target.tag == ValueTag::Text &&
        (v.tag() == ValueTag::TsVector || v.tag() == ValueTag::TsQuery ||
         v.tag() == ValueTag::Array)) {
      auto text = value_to_text_interruptible(v, cancel);
      if (!text) return std::unexpected(std::move(text.error()));
      return Value::text(*text);
    }
    return eval_cast(v, target);
  }();
  // Catches a cancellation that arrived during a conversion that does not read the flag. Only a
  // success is replaced; an error is returned as it is.
  if (r && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return r;
}

}  // namespace keldorn::sql
