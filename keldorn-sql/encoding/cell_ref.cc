/*
 * Turns a stored cell's tag and payload into a borrowed view and answers comparisons between that
 * view and owned values. decode_cell_ref checks width and UTF-8 and fills either a scalar field or
 * just the byte span; the comparing functions then work on the view through in_place_order, or
 * build an owned Value with materialize_value where the view is not enough. Array and Vector
 * payloads are first parsed in that second route, so a malformed one fails at comparison and not
 * at decoding. The span still points into the caller's payload, which must therefore outlive the
 * view.
 */
#include "keldorn-sql/encoding/cell_ref.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/conversions/value_comparison.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/types/utf8.h"
#include "keldorn-sql/types/value_hash.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> invalid(std::string message) {
  return std::unexpected(SqlError::invalid_value(std::move(message)));
}

using base::load_le;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

CellOrder from_ordering(std::weak_ordering order) {
  if (order < 0) return CellOrder::Less;
  if (order > 0) return CellOrder::Greater;
  return CellOrder::Equal;
}

// Orders by unsigned byte value, and a strict prefix sorts first: the bytes 61 come before 61 00.
CellOrder compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::size_t common = std::min(a.size(), b.size());
  // An empty span may have a null data pointer, which memcmp does not accept even for a length of
  // zero.
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? CellOrder::Less : CellOrder::Greater;
  return from_ordering(a.size() <=> b.size());
}

// The value kind a byte-like view compares with.
ValueTag byte_kind_tag(CellKind kind) {
  switch (kind) {
    case CellKind::Text:
      return ValueTag::Text;
    case CellKind::Blob:
      return ValueTag::Blob;
    case CellKind::Json:
      return ValueTag::Json;
    case CellKind::Jsonb:
      return ValueTag::Jsonb;
    case CellKind::TsVector:
      return ValueTag::TsVector;
    case CellKind::TsQuery:
      return ValueTag::TsQuery;
    // Null stands for "not a byte kind". Array and Vector land here too although they carry a
    // payload, which keeps in_place_order from comparing their encodings byte by byte.
    default:
      return ValueTag::Null;
  }
}

bool holds(CellOrder order, BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Lt:
      return order == CellOrder::Less;
    case BinaryOperator::Gt:
      return order == CellOrder::Greater;
    case BinaryOperator::LtEq:
      return order == CellOrder::Less || order == CellOrder::Equal;
    case BinaryOperator::GtEq:
      return order == CellOrder::Greater || order == CellOrder::Equal;
    // Eq and NotEq would come out false here, so eval_cell_comparison has to answer them before it
    // calls this.
    default:
      return false;
  }
}

// The same-kind pairs answered on the borrowed bytes; nothing for the rest.
std::optional<CellOrder> in_place_order(const CellRef& cell, const Value& value) {
  ValueTag bytes_tag = byte_kind_tag(cell.kind);
  if (bytes_tag != ValueTag::Null) {
    // No answer is not the same as unequal: cell_equals_value turns it into false,
    // compare_cell_with_value into Incomparable, and eval_cell_comparison goes on to the
    // evaluator's rules.
    if (value.tag() != bytes_tag) return std::nullopt;
    return compare_bytes(cell.bytes, value.bytes());
  }
  switch (cell.kind) {
    case CellKind::Boolean:
      if (value.tag() != ValueTag::Boolean) return std::nullopt;
      return from_ordering(cell.i64 <=> std::int64_t{value.as_boolean()});
    case CellKind::Time:
      if (value.tag() != ValueTag::Time) return std::nullopt;
      return from_ordering(cell.i64 <=> value.as_time());
    case CellKind::Date:
      if (value.tag() != ValueTag::Date) return std::nullopt;
      return from_ordering(cell.i64 <=> std::int64_t{value.as_date()});
    case CellKind::Timestamp:
      if (value.tag() != ValueTag::Timestamp) return std::nullopt;
      return from_ordering(cell.i64 <=> value.as_timestamp());
    case CellKind::Interval:
      if (value.tag() != ValueTag::Interval) return std::nullopt;
      // Both sides are reduced to one length, so intervals with different months, days and
      // microseconds are equal when their lengths are.
      return from_ordering(interval_length(cell.interval) <=> interval_length(value.as_interval()));
    default:
      return std::nullopt;
  }
}

}  // namespace

SqlResult<CellRef> decode_cell_ref(std::uint8_t cell_tag, std::span<const std::uint8_t> payload) {
  // This must come before the switch, whose fixed-width cases read through `p` without looking at
  // the size. A Date cell (tag 7) has width 4, so an 8-byte payload is refused here.
  if (is_fixed_cell_tag(cell_tag) && payload.size() != fixed_cell_width(cell_tag)) {
    return invalid("invalid fixed-width column length");
  }
  const std::uint8_t* p = payload.data();
  CellRef cell;
  cell.bytes = payload;
  switch (cell_tag) {
    case cell_tag::kBlob:
      cell.kind = CellKind::Blob;
      break;
    case cell_tag::kText:
      if (!is_valid_utf8(payload)) return invalid("invalid UTF-8 in column");
      cell.kind = CellKind::Text;
      break;
    case cell_tag::kBoolean:
      cell.kind = CellKind::Boolean;
      // Every nonzero byte becomes 1, so in_place_order can compare the field directly with a bool
      // widened to 0 or 1.
      cell.i64 = p[0] != 0;
      break;
    case cell_tag::kInteger:
      cell.kind = CellKind::Integer;
      cell.i64 = base::load_le<std::int64_t>(p);
      break;
    case cell_tag::kReal:
      cell.kind = CellKind::Real;
      cell.f64 = std::bit_cast<double>(base::load_le<std::uint64_t>(p));
      break;
    case cell_tag::kTime:
      cell.kind = CellKind::Time;
      cell.i64 = base::load_le<std::int64_t>(p);
      break;
    case cell_tag::kDate:
      cell.kind = CellKind::Date;
      // Loading as a signed 32-bit number extends the sign, so a negative date stays negative in
      // the 64-bit comparison and materialize_value can narrow it back without loss.
      cell.i64 = base::load_le<std::int32_t>(p);
      break;
    case cell_tag::kTimestamp:
      cell.kind = CellKind::Timestamp;
      cell.i64 = base::load_le<std::int64_t>(p);
      break;
    case cell_tag::kInterval:
      cell.kind = CellKind::Interval;
      // The 16 bytes are months at 0, days at 4 and microseconds at 8, each little-endian.
      cell.interval = Interval{base::load_le<std::int32_t>(p), base::load_le<std::int32_t>(p + 4),
                               base::load_le<std::int64_t>(p + 8)};
      break;
    case cell_tag::kJson:
      // Only the character encoding is checked here, not the JSON syntax.
      if (!is_valid_utf8(payload)) return invalid("invalid UTF-8 in JSON column");
      cell.kind = CellKind::Json;
      break;
    case cell_tag::kJsonb:
      cell.kind = CellKind::Jsonb;
      break;
    case cell_tag::kTsVector:
      cell.kind = CellKind::TsVector;
      break;
    case cell_tag::kTsQuery:
      cell.kind = CellKind::TsQuery;
      break;
    case cell_tag::kArray:
      cell.kind = CellKind::Array;
      break;
    case cell_tag::kVector:
      cell.kind = CellKind::Vector;
      break;
    default:
      // Tag 0 ends here as well: NULL has no cell, and its view comes from CellRef::null().
      return invalid(fmt::format("unknown column type tag: {}", cell_tag));
  }
  return cell;
}

// Only the Array and Vector cases run a decoder that can report a bad payload; the others wrap
// what decode_cell_ref has already read.
SqlResult<Value> materialize_value(const CellRef& cell) {
  switch (cell.kind) {
    case CellKind::Null:
      return Value();
    case CellKind::Integer:
      return Value::integer(cell.i64);
    case CellKind::Real:
      return Value::real(cell.f64);
    case CellKind::Boolean:
      return Value::boolean(cell.i64 != 0);
    case CellKind::Text:
      return Value::text(text_of(cell.bytes));
    case CellKind::Blob:
      return Value::blob(cell.bytes);
    case CellKind::Time:
      return Value::time(cell.i64);
    case CellKind::Date:
      return Value::date(static_cast<std::int32_t>(cell.i64));
    case CellKind::Timestamp:
      return Value::timestamp(cell.i64);
    case CellKind::Interval:
      return Value::interval(cell.interval);
    case CellKind::Json:
      return Value::json(text_of(cell.bytes));
    case CellKind::Jsonb:
      return Value::jsonb(cell.bytes);
    case CellKind::TsVector:
      return Value::ts_vector(cell.bytes);
    case CellKind::TsQuery:
      return Value::ts_query(cell.bytes);
    case CellKind::Array:
      return decode_array(cell.bytes);
    case CellKind::Vector:
      return decode_vector(cell.bytes);
  }
  // Reached only when `kind` holds a number outside the enumerators.
  return Value();
}

// NULL equals NULL here, whereas eval_cell_comparison answers false for that pair. Values of
// unrelated types are unequal, not an error.
SqlResult<bool> cell_equals_value(const CellRef& cell, const Value& value) {
  if (cell.kind == CellKind::Null) return value.is_null();
  if (cell.kind == CellKind::Integer || cell.kind == CellKind::Real) {
    double d = cell.kind == CellKind::Integer ? static_cast<double>(cell.i64) : cell.f64;
    if (value.tag() == ValueTag::Integer) {
      // Two integers are compared as integers because a double rounds above 2^53: 9007199254740993
      // and 9007199254740992 would become the same double.
      return cell.kind == CellKind::Integer ? cell.i64 == value.as_integer()
                                            : d == static_cast<double>(value.as_integer());
    }
    // Plain floating-point equality: NaN equals nothing, not even itself, and -0.0 equals 0.0.
    return value.tag() == ValueTag::Real && d == value.as_real();
  }
  if (cell.kind == CellKind::Array || cell.kind == CellKind::Vector) {
    // The payload is decoded before the value's tag is looked at, so a malformed Array is an error
    // even against a value of another type.
    auto decoded = materialize_value(cell);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (cell.kind == CellKind::Array) {
      return value.tag() == ValueTag::Array && compare_values(*decoded, value) == 0;
    }
    return value_eq(*decoded, value);
  }
  auto order = in_place_order(cell, value);
  return order && *order == CellOrder::Equal;
}

// A pair without an order gives Incomparable, not an error. That covers NULL against a non-NULL on
// either side, unrelated types and NaN; an error means that an Array or Vector payload did not
// decode.
SqlResult<CellOrder> compare_cell_with_value(const CellRef& cell, const Value& value) {
  if (cell.kind == CellKind::Null)
    return value.is_null() ? CellOrder::Equal : CellOrder::Incomparable;
  if (cell.kind == CellKind::Array || cell.kind == CellKind::Vector) {
    auto decoded = materialize_value(cell);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (cell.kind == CellKind::Array) {
      if (value.tag() != ValueTag::Array) return CellOrder::Incomparable;
      return from_ordering(compare_values(*decoded, value));
    }
    if (value.tag() != ValueTag::Vector) return CellOrder::Incomparable;
    return from_ordering(compare_values_by_class(*decoded, value));
  }
  if (cell.kind == CellKind::Integer || cell.kind == CellKind::Real) {
    // Integer pairs leave before the conversion to double below, which would lose low bits of
    // large numbers.
    if (value.tag() == ValueTag::Integer && cell.kind == CellKind::Integer) {
      return from_ordering(cell.i64 <=> value.as_integer());
    }
    if (value.tag() != ValueTag::Integer && value.tag() != ValueTag::Real) {
      return CellOrder::Incomparable;
    }
    double a = cell.kind == CellKind::Integer ? static_cast<double>(cell.i64) : cell.f64;
    double b = value.tag() == ValueTag::Integer ? static_cast<double>(value.as_integer())
                                                : value.as_real();
    // Without this test a NaN would come out as Equal, since both `a < b` and `a > b` are false
    // for it.
    if (std::isnan(a) || std::isnan(b)) return CellOrder::Incomparable;
    return a < b ? CellOrder::Less : a > b ? CellOrder::Greater : CellOrder::Equal;
  }
  auto order = in_place_order(cell, value);
  return order ? *order : CellOrder::Incomparable;
}

SqlResult<bool> eval_cell_comparison(const CellRef& cell, BinaryOperator op,
                                     const Value& constant) {
  // An operator that is not a comparison also gives false, with no error.
  if (!is_comparison_operator(op) || cell.kind == CellKind::Null || constant.is_null()) {
    return false;
  }
  // Same-kind pairs are answered on the borrowed bytes; numbers and every mixed pair
  // go through the evaluator's rules on an owned value, so that a pushed predicate
  // and the same predicate evaluated agree.
  bool numeric = cell.kind == CellKind::Integer || cell.kind == CellKind::Real;
  if (!numeric && cell.kind != CellKind::Array && cell.kind != CellKind::Vector) {
    if (auto order = in_place_order(cell, constant)) {
      if (op == BinaryOperator::Eq) return *order == CellOrder::Equal;
      // in_place_order never yields Incomparable, so negating equality is enough here.
      if (op == BinaryOperator::NotEq) return *order != CellOrder::Equal;
      return holds(*order, op);
    }
  }
  // Numbers, Arrays, Vectors and mixed pairs such as Text against an Integer constant arrive here
  // and pay for the owned value.
  auto owned = materialize_value(cell);
  if (!owned) return std::unexpected(std::move(owned.error()));
  return compare_values_with_op(*owned, op, constant);
}

}  // namespace keldorn::sql
