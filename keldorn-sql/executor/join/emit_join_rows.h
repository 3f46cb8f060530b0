// One step of a compiled join chain over an integer table (join_table.h): each left row
// in order meets the right rows listed under its key, in ascending right-row order; an
// unmatched left row (a NULL key never matches) is padded in place under LEFT and FULL,
// and the right rows no left row met follow, padded, under RIGHT and FULL. The caller
// guarantees that every left key is Integer or NULL and that the table was built from
// these right rows.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/executor/join/join_table.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinStep {
  std::span<const Row> right;
  const JoinTable::IntegerTable* table = nullptr;
  std::size_t left_key = 0;
  std::size_t left_width = 0;
  std::size_t right_width = 0;
  const JoinProjection* projection = nullptr;
};

// Polls before each left row, each match and each right row of the unmatched pass.
SqlResult<std::vector<Row>> emit_join_rows(std::vector<Row> left, JoinType join_type,
                                           const JoinStep& step, CancellationPoll& poll);

}  // namespace keldorn::sql
