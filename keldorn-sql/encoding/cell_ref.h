// A borrowed view of one stored cell, validated exactly as the cell decoder validates
// it but copying nothing: scans test a column against a constant on the view and
// decode only the rows that pass. Array and Vector payloads stay undecoded until a
// comparison or a materialisation needs them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The view's own numbering, unlike the value and cell tags.
enum class CellKind : std::uint8_t {
  Null = 0,
  Integer = 1,
  Real = 2,
  Boolean = 3,
  Text = 4,
  Blob = 5,
  Time = 6,
  Date = 7,
  Timestamp = 8,
  Interval = 9,
  Json = 10,
  Jsonb = 11,
  TsVector = 12,
  TsQuery = 13,
  Array = 14,
  Vector = 15,
};

struct CellRef {
  CellKind kind = CellKind::Null;
  // Integer, Time, Timestamp; Date in the low 32 bits; Boolean as 0 or 1.
  std::int64_t i64 = 0;
  double f64 = 0;
  Interval interval{};
  // The byte kinds, Array and Vector: the payload, borrowed.
  std::span<const std::uint8_t> bytes;

  static CellRef null() { return {}; }
};

enum class CellOrder : std::uint8_t { Less, Equal, Greater, Incomparable };

SqlResult<CellRef> decode_cell_ref(std::uint8_t cell_tag, std::span<const std::uint8_t> payload);
SqlResult<Value> materialize_value(const CellRef& cell);

// SQL equality of the view and a value (Interval by length, no collation).
SqlResult<bool> cell_equals_value(const CellRef& cell, const Value& value);
SqlResult<CellOrder> compare_cell_with_value(const CellRef& cell, const Value& value);

// Whether `cell op constant` holds, as the evaluator would answer it; a NULL on either
// side is false.
SqlResult<bool> eval_cell_comparison(const CellRef& cell, BinaryOperator op, const Value& constant);

}  // namespace keldorn::sql
