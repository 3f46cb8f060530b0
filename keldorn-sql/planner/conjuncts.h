// The conjuncts of a WHERE clause: its AND tree flattened, left operand first. The
// walk keeps its own stack, so a clause of any number of AND-ed terms is flattened
// without deep recursion.
#pragma once

#include <vector>

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

// Pointers into `expr`, which must outlive them; a non-AND expression is its own
// single conjunct.
std::vector<const Expr*> split_conjuncts(const Expr& expr);

}  // namespace keldorn::sql
