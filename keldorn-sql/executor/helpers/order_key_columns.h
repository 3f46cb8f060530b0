// Which shortcut an ORDER BY can take over rows held in memory: a single plain column
// compared in place, or a single NOCASE/RTRIM (or explicitly collated) column whose
// text is folded once per row. Everything else evaluates key rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

struct CollatedKeyColumn {
  std::size_t column = 0;
  std::uint8_t collation = 0;
};

// Exactly one term naming a column (output ordinal, output name, or bare column) whose
// declared collation is neither NOCASE nor RTRIM.
std::optional<std::size_t> single_key_column(std::span<const OrderByItem> terms,
                                             const ColumnMap& columns);

// Exactly one term naming a NOCASE or RTRIM column, or a COLLATE over a bare column
// (whatever the collation, BINARY included). Tried when single_key_column declined.
std::optional<CollatedKeyColumn> collated_key_column(std::span<const OrderByItem> terms,
                                                     const ColumnMap& columns);

}  // namespace keldorn::sql
