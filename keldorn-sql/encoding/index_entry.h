// Entries of secondary and constraint indexes: the key (the key parts' values in key
// encoding, then the primary key unless the index is UNIQUE with no NULL part) and the
// value (the encoded primary key for a UNIQUE entry without NULL column parts, else
// empty), and the truth of a partial index's predicate for a row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// An absent predicate is true; NULL, false and Integer 0 are false; every other value
// is true.
SqlResult<bool> eval_predicate(const Expr* predicate, std::span<const Value> row,
                               const TableSchema& schema, const RowContext& context);

// One value per key part, in order: column keys copy the row value, expression keys
// are evaluated over the row.
SqlResult<std::vector<Value>> index_key_values(const IndexDef& index, std::span<const Value> row,
                                               const TableSchema& schema,
                                               const RowContext& context);

// Fills `key` (cleared first); true when the index is UNIQUE and some part is NULL.
// `stored_key`, when given, is the row's own key as the table stores it (each part's
// encode_key_value), reused where an entry ends in the primary key.
SqlResult<bool> encode_index_key(const IndexDef& index, std::span<const Value> row,
                                 std::span<const Value> primary_key, const TableSchema& schema,
                                 std::vector<std::uint8_t>& key, const RowContext& context,
                                 std::span<const std::uint8_t> stored_key = {});

std::vector<std::uint8_t> index_entry_value(const IndexDef& index, std::span<const Value> row,
                                            std::span<const Value> primary_key);
// The same into `value` (cleared first), for a caller that reuses its buffer.
void index_entry_value_into(const IndexDef& index, std::span<const Value> row,
                            std::span<const Value> primary_key, std::vector<std::uint8_t>& value,
                            std::span<const std::uint8_t> stored_key = {});

// The primary key in an index entry's encoding appended to `out`: `stored_key` itself
// when it is given and no part is a REAL or an ARRAY, whose entry encoding folds -0.0.
void append_entry_primary_key(std::span<const Value> primary_key,
                              std::span<const std::uint8_t> stored_key,
                              std::vector<std::uint8_t>& out);

}  // namespace keldorn::sql
