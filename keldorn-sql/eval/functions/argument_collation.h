// The collation MIN, MAX, LEAST and GREATEST compare text under: for each argument
// expression in order, its explicit COLLATE, else the declared collation of the column
// it reads; the first argument that has one decides.
#pragma once

#include <optional>
#include <span>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/collation.h"

namespace keldorn::sql {

std::optional<Collation> argument_list_collation(std::span<const Expr> args,
                                                 const ColumnMap& columns);

}  // namespace keldorn::sql
