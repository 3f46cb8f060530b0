/*
 * Walks the arguments left to right and stops at the first one that yields a collation, so a later
 * explicit COLLATE loses to an earlier column's declared one.
 */
#include "keldorn-sql/eval/functions/argument_collation.h"

#include "keldorn-sql/eval/collation_rules.h"

namespace keldorn::sql {

std::optional<Collation> argument_list_collation(std::span<const Expr> args,
                                                 const ColumnMap& columns) {
  for (const Expr& arg : args) {
    std::uint8_t code = explicit_collation(arg);
    if (code == kNoCollation) code = derived_collation(arg, columns);
    if (code != kNoCollation) return static_cast<Collation>(code);
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
