// The general keyed join of two row lists, for every join kind. Each left row, in
// order, probes the key index over the right rows; with keys-only specs a candidate is
// kept when every pair is equal under its collation, otherwise the whole ON condition
// decides on the joined row. Output: each left row's matches in right-row order, an
// unmatched left row padded in its place (LEFT, FULL), then the unmatched right rows
// padded, in right-row order (RIGHT, FULL). A projection is honoured only by keys-only
// joins; with a residual condition full joined rows come out. The matched rows are held
// to the inputs' output limit.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/join/join_output_limit.h"
#include "keldorn-sql/executor/join/join_projection.h"
#include "keldorn-sql/executor/join/keys/join_key_index.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinInputs {
  JoinType join_type = JoinType::Inner;
  const std::optional<Expr>* on = nullptr;
  const ColumnMap* joined_columns = nullptr;  // left layout then right layout
  std::size_t left_width = 0;
  std::size_t right_width = 0;
  const JoinProjection* projection = nullptr;
  const SlotSource* applier = nullptr;
  std::uint64_t output_byte_limit = kJoinOutputByteLimit;
};

SqlResult<std::vector<Row>> hash_join(std::vector<Row> left, std::span<const Row> right,
                                      const JoinInputs& inputs, const JoinKeySpec& spec,
                                      const JoinKeyIndex& index, CancellationPoll& poll);

}  // namespace keldorn::sql
