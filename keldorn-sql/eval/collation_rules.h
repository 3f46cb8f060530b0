// Which collation a comparison uses. An explicit COLLATE on the left beats one on the
// right, any explicit COLLATE beats a column's declared collation, and the left
// column's declared collation beats the right one's. Only NOCASE (1) and RTRIM (2)
// change a text comparison; every other outcome is "none" (255).
#pragma once

#include <cstdint>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

inline constexpr std::uint8_t kNoCollation = 255;

constexpr bool is_text_collation(std::uint8_t code) {
  return code == 1 || code == 2;
}

// The code of the first COLLATE node met in a pre-order walk of the tree; 255 if none.
std::uint8_t explicit_collation(const Expr& expr);

// The declared collation of the column the expression reads (looking through COLLATE
// and a cast to INTERVAL of a code-3 expression); 255 otherwise.
std::uint8_t derived_collation(const Expr& expr, const ColumnMap& columns);

// 1, 2 or 255 for the comparison of `left` with `right`.
std::uint8_t comparison_collation(const Expr& left, const Expr& right, const ColumnMap& columns);

// explicit_collation, else derived_collation: any code.
std::uint8_t expr_collation(const Expr& expr, const ColumnMap& columns);

}  // namespace keldorn::sql
