/*
 * Builds the key and value bytes of index entries from a row and decides whether a partial index's
 * predicate accepts it. The key parts are encoded in index order, and the primary key goes after
 * them in the key or into the entry's value, so an entry leads back to its row. Both places use
 * append_entry_primary_key and so spell the primary key the same way. Evaluation errors are passed
 * on to the caller and never read as false or NULL.
 */
#include "keldorn-sql/encoding/index_entry.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> position_past_row() {
  return std::unexpected(SqlError::invalid_value("index key column past the row (internal error)"));
}

// Column parts under their collation; expression parts are never collated.
void encode_part(const IndexKeyPart& part, const Value& v, ByteBuffer& key) {
  const auto* column = std::get_if<ColumnKey>(&part);
  if (column && column->collation != Collation::Binary) {
    encode_key_value_collated(v, column->collation, key);
  } else {
    // One value is encoded as a row of one column, the same encoder that append_entry_primary_key
    // uses, so the parts and the primary key behind them follow one encoding.
    encode_key_row(std::span(&v, 1), key);
  }
}

}  // namespace

SqlResult<bool> eval_predicate(const Expr* predicate, std::span<const Value> row,
                               const TableSchema& schema, const RowContext& context) {
  if (!predicate) return true;
  auto value = context.evaluator->eval_row_expr(*predicate, row, schema, context.cancel);
  if (!value) return std::unexpected(std::move(value.error()));
  return condition_truth(*value);
}

SqlResult<std::vector<Value>> index_key_values(const IndexDef& index, std::span<const Value> row,
                                               const TableSchema& schema,
                                               const RowContext& context) {
  std::vector<Value> values;
  values.reserve(index.key_parts.size());
  for (const IndexKeyPart& part : index.key_parts) {
    if (const auto* column = std::get_if<ColumnKey>(&part)) {
      if (column->position >= row.size()) return position_past_row();
      values.push_back(row[column->position]);
      continue;
    }
    const auto& expression = std::get<ExpressionKey>(part);
    if (!expression.expr) {
      return std::unexpected(
          SqlError::invalid_value("expression key without an expression (internal error)"));
    }
    auto value = context.evaluator->eval_row_expr(*expression.expr, row, schema, context.cancel);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

void append_entry_primary_key(std::span<const Value> primary_key,
                              std::span<const std::uint8_t> stored_key,
                              std::vector<std::uint8_t>& out) {
  // Any ARRAY counts, whatever its elements, because it may hold a REAL. An empty `stored_key`
  // means that none was given, and the key is then encoded from the values.
  const bool folds = std::ranges::any_of(primary_key, [](const Value& v) {
    return v.tag() == ValueTag::Real || v.tag() == ValueTag::Array;
  });
  if (stored_key.empty() || folds) {
    encode_key_row(primary_key, out);
    return;
  }
  out.insert(out.end(), stored_key.begin(), stored_key.end());
}

SqlResult<bool> encode_index_key(const IndexDef& index, std::span<const Value> row,
                                 std::span<const Value> primary_key, const TableSchema& schema,
                                 std::vector<std::uint8_t>& key, const RowContext& context,
                                 std::span<const std::uint8_t> stored_key) {
  key.clear();
  bool has_null = false;
  // Indexes made of columns alone are encoded straight from the row, without the vector of copied
  // values that expressions need. Both branches must add the same bytes for the same values.
  if (!index.is_pure_column_index()) {
    auto values = index_key_values(index, row, schema, context);
    if (!values) return std::unexpected(std::move(values.error()));
    for (std::size_t i = 0; i < values->size(); ++i) {
      has_null = has_null || (*values)[i].is_null();
      encode_part(index.key_parts[i], (*values)[i], key);
    }
  } else {
    for (const IndexKeyPart& part : index.key_parts) {
      std::uint16_t position = std::get<ColumnKey>(part).position;
      if (position >= row.size()) return position_past_row();
      has_null = has_null || row[position].is_null();
      encode_part(part, row[position], key);
    }
  }
  bool unique_key_has_null = index.unique && has_null;
  // The primary key keeps entries apart wherever equal parts are allowed. In a UNIQUE index on two
  // columns, two rows (7, NULL) with primary keys 1 and 2 get different keys, while two rows (7,
  // 8) get the same key and so collide.
  if (!index.unique || unique_key_has_null) append_entry_primary_key(primary_key, stored_key, key);
  return unique_key_has_null;
}

std::vector<std::uint8_t> index_entry_value(const IndexDef& index, std::span<const Value> row,
                                            std::span<const Value> primary_key) {
  std::vector<std::uint8_t> value;
  index_entry_value_into(index, row, primary_key, value);
  return value;
}

void index_entry_value_into(const IndexDef& index, std::span<const Value> row,
                            std::span<const Value> primary_key, std::vector<std::uint8_t>& value,
                            std::span<const std::uint8_t> stored_key) {
  value.clear();
  // A non-UNIQUE entry already ends its key with the primary key, so its value stays empty.
  if (!index.unique) return;
  for (const IndexKeyPart& part : index.key_parts) {
    const auto* column = std::get_if<ColumnKey>(&part);
    // Expressions are not evaluated here. When the only NULL comes from an expression part, the
    // primary key is therefore both in the key and in the value.
    if (column && column->position < row.size() && row[column->position].is_null()) return;
  }
  append_entry_primary_key(primary_key, stored_key, value);
}

}  // namespace keldorn::sql
