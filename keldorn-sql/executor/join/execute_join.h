// One left-deep join step: the rows so far (left) with the next FROM item's rows
// (right). A keys-only join on one pair whose left keys are all Integer or NULL tries
// the integer-key join first; otherwise, or when it declines, the general keyed join
// runs over a key index of the right rows. A join without equalities is the general
// join with no keys: every right row is a candidate and the ON condition decides. Its
// rows are held to the inputs' output limit (see join_output_limit.h).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/join/hash_join.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinOrdering {
  // The left rows are one stored table's rows in ascending order of its one-column key,
  // which sits at `column`.
  bool first_key_ordered = false;
  std::size_t column = 0;
};

SqlResult<std::vector<Row>> execute_join(std::vector<Row> left, std::span<const Row> right,
                                         const JoinInputs& inputs, const JoinKeySpec& spec,
                                         JoinOrdering ordering, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
