// The stored primary key that an equality on every key column selects, for a point read
// in place of a scan. Each constant is a literal or the statement's parameter $n (read
// from the calling thread's statement context); each is converted to its key column's
// type for `=`. No key comes back when a constant cannot take that type (text or an
// interval against an INTEGER key, NULL, a non-integral REAL) or when the constants do
// not cover the key exactly: the caller then scans, and its filter decides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// One constant of a primary-key equality, in key column order: a literal value or the
// parameter number n of `$n`, counted from 1.
struct OuterKeyPart {
  std::variant<Value, std::uint64_t> source;
};

// "parameter count mismatch: expected {n}, got {count}" for $0 or $n past the parameters.
SqlResult<Value> resolve_key_constant(const OuterKeyPart& constant);

// The constants' values, each converted to its key column's type, or none as above.
SqlResult<std::optional<std::vector<Value>>> coerce_key_constants(
    std::span<const OuterKeyPart> constants, const TableSchema& table);

SqlResult<std::optional<std::vector<std::uint8_t>>> encode_key_bounds(
    std::span<const OuterKeyPart> constants, const TableSchema& table);

}  // namespace keldorn::sql
