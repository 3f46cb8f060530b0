// The join on one integer key column, compared as signed 64-bit numbers. It declines,
// handing the left rows back untouched, as soon as a right key is neither NULL nor an
// Integer (the general join then runs). When the left rows are one table's rows in
// ascending order of a one-column key and the join is INNER or CROSS it merges, sorting
// the right keys with the engine's stable sort when they are not ascending; otherwise it
// hashes the right keys. Either way a left row's matches come in right-row order; the
// hashed join's rows are held to the output limit (the merge's left keys are unique, so
// it emits no more rows than the right side holds).
#pragma once

#include <span>
#include <vector>

#include "keldorn-sql/executor/join/join_output_limit.h"
#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct IntegerJoinOutcome {
  bool joined = false;
  // The joined rows, or, when declined, the left rows as they came in.
  std::vector<Row> rows;
};

struct IntegerJoinKeys {
  std::size_t left_key = 0;
  std::size_t right_key = 0;
  std::size_t left_width = 0;
  std::size_t right_width = 0;
  bool left_is_unique_ascending = false;
  std::uint64_t output_byte_limit = kJoinOutputByteLimit;
};

SqlResult<IntegerJoinOutcome> hash_join_integer_keys(std::vector<Row> left,
                                                     std::span<const Row> right, JoinType join_type,
                                                     const IntegerJoinKeys& keys,
                                                     const JoinProjection* projection,
                                                     CancellationPoll& poll);

}  // namespace keldorn::sql
