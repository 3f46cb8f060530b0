// The one simple predicate a scan or a fused strategy may test on a stored entry's bytes:
// a single column, read from the encoded primary key or from one cell of the encoded
// row, compared with a constant (KeyPredicate), or tested with [NOT] BETWEEN two
// constants (KeyRange). Recognition is pure and never fails: a shape it does not take
// (an AND, a collated or VIRTUAL column, a constant that cannot meet the column's type,
// a missing parameter, a DEFAULT that cannot stand in for older rows) is simply not
// recognised, and the caller keeps its general filter. Parameters are read from the
// calling thread's statement, so a recognised predicate serves one execution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Where the tested column is read: a component of the primary key, or a stored cell.
enum class KeySource : std::uint8_t { Key = 0, Row = 1 };

// The column side `column + literal` or `column - literal`. With an offset the
// comparison keeps the operator as written, and `swapped` says the column side stood
// on its right.
struct KeyOffset {
  Value literal;
  BinaryOperator op = BinaryOperator::Add;
  bool swapped = false;
};

// column <op> constant, the column on the left.
struct KeyPredicate {
  // Row columns only: what a row stored before the column existed reads for it (its
  // DEFAULT); none reads NULL.
  std::optional<Value> missing_value;
  // Coerced to the column's type where a cast applies; as written with an offset.
  Value constant;
  std::size_t key_index = 0;          // Key: the component within the primary key
  std::size_t physical_position = 0;  // Row: the cell's slot in the row value
  std::optional<KeyOffset> key_offset;
  std::size_t key_column_count = 0;
  BinaryOperator op = BinaryOperator::Eq;  // = <> < > <= >=
  KeySource source = KeySource::Key;
  // Without an offset: the constant was written on the left. The evaluator is called
  // in the written order, so an error names the operands as the WHERE has them.
  bool swapped = false;
};

// column [NOT] BETWEEN low AND high, both bounds literals, coerced.
struct KeyRange {
  std::optional<Value> missing_value;
  Value low;
  Value high;
  std::size_t key_index = 0;
  std::size_t physical_position = 0;
  std::size_t key_column_count = 0;
  KeySource source = KeySource::Key;
  bool negated = false;
};

// The pushed-down predicate of a plan: none, a comparison, or a BETWEEN.
struct PushedPredicate {
  std::variant<std::monostate, KeyPredicate, KeyRange> node;

  bool empty() const { return std::holds_alternative<std::monostate>(node); }
  const KeyPredicate* compare() const { return std::get_if<KeyPredicate>(&node); }
  const KeyRange* between() const { return std::get_if<KeyRange>(&node); }
};

// The whole expression as a comparison of one column with a literal or parameter. A
// literal here, and a BETWEEN bound below, may carry a minus sign.
std::optional<KeyPredicate> extract_key_predicate(const Expr& expr, const TableSchema& table);

// The whole expression as a BETWEEN of one column and two literals.
std::optional<KeyRange> between_key_range(const Expr& expr, const TableSchema& table);

// extract_key_predicate, else between_key_range, of the whole WHERE; none without one.
PushedPredicate push_key_predicate(const Expr* where, const TableSchema& table);

// The position a bare or qualified column reference resolves to; none for any other
// expression and for an unknown or ambiguous name.
std::optional<std::size_t> column_ref_position(const Expr& expr, const ColumnMap& columns);

// A constant for a date/time or interval column: an INTEGER or TEXT is cast to the
// column's type (none when the cast fails); anything else is returned as it is.
std::optional<Value> coerce_key_literal(DataType column_type, Value value);

// Whether a constant of `kind` can be compared with a column of `column_type` on the
// column's own terms: the same kind, or INTEGER and REAL together; never NULL,
// INTERVAL or VECTOR.
bool key_value_compatible(DataType column_type, ValueTag kind);

// What a row stored before `column` was added reads for it. Its outer none is failure
// (a DEFAULT that is not row-constant, or that fails to evaluate or to fit the column);
// the inner none is no DEFAULT, read as NULL.
std::optional<std::optional<Value>> missing_column_value(const ColumnSchema& column,
                                                         const TableSchema& table);

}  // namespace keldorn::sql
