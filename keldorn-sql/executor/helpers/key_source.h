// Where a compiled UPDATE or DELETE takes its primary-key value or bounds from: the
// WHERE clause matched at compile time against a one-column key (a column that is not
// TEXT under a collation other than BINARY, nor a justified INTERVAL). A single key is
// exactly `key = literal` or `key = $n`, either order; a range is an AND of `<` `<=`
// `>` `>=` comparisons of the key with literals or parameters, held as key op value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// A literal value, or the number n of `$n`.
using KeyOperand = std::variant<Value, std::uint64_t>;

struct KeyBound {
  BinaryOperator op = BinaryOperator::GtEq;
  KeyOperand operand;
};

// A key column whose equal encodings mean equal values: TEXT and INTERVAL only under
// BINARY.
bool plain_key_column(const ColumnSchema& column);
// A literal or parameter as an operand; none for any other expression.
std::optional<KeyOperand> key_operand_of(const Expr& expr);

std::optional<KeyOperand> match_pk_equality(const Expr* where, const TableSchema& table);
std::optional<std::vector<KeyBound>> collect_pk_range(const Expr* where, const TableSchema& table);

// The operand's value; `$n` from `params`, ParameterCountMismatch (n, count) when absent.
SqlResult<Value> key_operand_value(const KeyOperand& operand, std::span<const Value> params);

// The bounds in the key's type with the greatest encoded lower bound as the start key,
// or none when some bound cannot bound a key of that type.
struct ConvertedRange {
  std::vector<std::uint8_t> start_key;
  std::vector<RangeBound> bounds;
};
SqlResult<std::optional<ConvertedRange>> convert_key_range(std::span<const KeyBound> bounds,
                                                           const ColumnSchema& key_column,
                                                           std::span<const Value> params);

}  // namespace keldorn::sql
