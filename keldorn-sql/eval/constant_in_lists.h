// Constant IN lists answered by one hashed set per statement execution. A list whose
// items are all literals or parameters becomes an InSet of their values, read once
// under the calling thread's statement context (which the caller installs); probing it
// answers exactly as the item-by-item test does: the needle's collation, NaN equal to
// nothing, a miss NULL when a NULL item was met, an empty list false (true negated).
// `x = ANY(p)` over one parameter or literal holding an array of integers becomes the
// InSet of its elements in the same way (a NULL array, or one of other kinds, keeps the
// element walk, whose answers the set gives). The rewrite reaches the IN lists of a WHERE clause
// through AND, OR and NOT; any other node is kept as it stands. Pure functions.
#pragma once

#include <optional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Every item is a literal or a parameter.
bool is_constant_in_list(const Expr::InList& in);

// `where` with each constant IN list it reaches replaced by its InSet; none when it
// reaches no such list, so the caller keeps the clause it has.
SqlResult<std::optional<Expr>> hash_constant_in_lists(const Expr& where);

}  // namespace keldorn::sql
