// UNION, INTERSECT and EXCEPT, with or without ALL, over two finished results (the
// left one run first), then the compound's own ORDER BY, OFFSET and LIMIT. Rows are
// keyed under the output collations of the leftmost SELECT (NOCASE and RTRIM text
// folded, intervals by their length, Integer 1 equal to Real 1.0); the rows emitted are
// the input rows themselves, moved, never their keys. The result carries the left
// side's column names; ORDER BY resolves names and positions against them only.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `collations` holds one byte per output column (BINARY past its end). A set flag is
// read at entry, every 256 rows the merge visits and after LIMIT.
SqlResult<QueryResult> combine_set_operation(const CompoundSelect& compound, QueryResult left,
                                             QueryResult right,
                                             std::span<const std::uint8_t> collations,
                                             const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
