// A recursive entry of WITH RECURSIVE run to its fixed point: the anchor (the left
// branch of the body's UNION or UNION ALL) once, then the recursive member over the
// rows the previous iteration added (the working table) until an iteration adds
// nothing; UNION drops every row already produced, under the anchor's collations. The
// result is the anchor's rows, then each iteration's in the order produced.
//
// The iteration is a loop over working tables, never a recursion of the stack. The
// member runs at most 10000 times: when its 10000th run still adds rows the statement
// fails with RecursiveCteMaxIterations. Before that, the statement's cancellation flag
// (read at every iteration and every 256 rows) and its read budget, which every
// accumulated row is charged to, can end it. A member that is a plain SELECT
// of expressions from the entry itself is evaluated row by row without the query
// pipeline; any other member runs through the body runner with the working table
// bound under the entry's name.
#pragma once

#include "keldorn-sql/executor/helpers/materialize_ctes.h"

namespace keldorn::sql {

// `scope` holds the outer entries and those written before this one.
SqlResult<MaterializedCte> evaluate_recursive_cte(const CteDefinition& entry, const CteScope& scope,
                                                  const CteRun& run);

}  // namespace keldorn::sql
