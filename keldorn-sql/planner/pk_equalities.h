// Primary-key values named by a WHERE clause, so that a filter naming the whole key
// becomes a point lookup: one equality of a key column with a literal or a $n
// parameter, or an AND of such equalities, each key column at most once.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct ParameterRef {
  std::uint64_t index = 1;
  bool operator==(const ParameterRef&) const = default;
};

using KeySlotValue = std::variant<Value, ParameterRef>;

// Walks `filter`, filling slots[i] for the i-th primary-key column; false when the
// filter has any other shape, names a non-key column or a key column twice.
bool collect_pk_equalities(const Expr& filter, const TableSchema& schema,
                           std::vector<std::optional<KeySlotValue>>& slots);

// One entry per primary-key column in key order, or nothing: no key, a key column
// whose collation makes equality differ from key-byte equality, or a filter that
// does not name every key column.
std::optional<std::vector<KeySlotValue>> pk_values_from_filter(const Expr& filter,
                                                               const TableSchema& schema);

}  // namespace keldorn::sql
