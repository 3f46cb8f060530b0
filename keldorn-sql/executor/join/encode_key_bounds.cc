/*
 * Turns the constants of a key equality into stored key bytes in three stages: resolve literals
 * and parameters, convert them to the key columns' types, encode them. Each stage calls the one
 * before it. An error means the statement fails, while an empty optional only means that no single
 * key can be named.
 */
#include "keldorn-sql/executor/join/encode_key_bounds.h"

#include <utility>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/planner/coerce_key_constant.h"

namespace keldorn::sql {

SqlResult<Value> resolve_key_constant(const OuterKeyPart& constant) {
  if (const auto* literal = std::get_if<Value>(&constant.source)) return *literal;
  const std::uint64_t n = std::get<std::uint64_t>(constant.source);
  const std::span<const Value> params = thread_parameters();
  // Zero is refused before `n - 1` could wrap around. With two parameters, $2 reads `params[1]`,
  // while $0 and $3 are errors.
  if (n == 0 || n > params.size()) {
    return std::unexpected(SqlError::parameter_count_mismatch(n, params.size()));
  }
  return params[n - 1];
}

// All constants are resolved before the key's size is checked, so a bad parameter number is an
// error even where no key would come back.
SqlResult<std::optional<std::vector<Value>>> coerce_key_constants(
    std::span<const OuterKeyPart> constants, const TableSchema& table) {
  std::vector<Value> values;
  values.reserve(constants.size());
  for (const OuterKeyPart& constant : constants) {
    auto value = resolve_key_constant(constant);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  // A part of the key, or more than it, names no one stored row: reading under such
  // bytes would miss the rows the equality selects.
  if (table.primary_key.empty() || values.size() != table.primary_key.size()) return std::nullopt;
  for (std::size_t j = 0; j < values.size(); ++j) {
    // `primary_key` holds column positions in key order: with {2, 0}, the first constant takes the
    // type of column 2.
    const DataType& type = table.columns[table.primary_key[j]].data_type;
    auto coerced = coerce_key_constant(type, BinaryOperator::Eq, values[j]);
    if (!coerced) return std::nullopt;
    values[j] = std::move(coerced->value);
  }
  return values;
}

SqlResult<std::optional<std::vector<std::uint8_t>>> encode_key_bounds(
    std::span<const OuterKeyPart> constants, const TableSchema& table) {
  auto values = coerce_key_constants(constants, table);
  if (!values) return std::unexpected(std::move(values.error()));
  // The outer result has been checked for an error; this tests the optional inside it.
  if (!*values) return std::nullopt;
  // Stored keys are written by the same encoder, -0.0 as +0.0 included.
  std::vector<std::uint8_t> key;
  encode_key_row(**values, key);
  return key;
}

}  // namespace keldorn::sql
