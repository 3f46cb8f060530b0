// Removing the object members whose value is JSON null, at every depth, in place.
// Array elements are kept, nulls included, and stripped in turn. The walk keeps its own
// stack, so a deep document costs heap, not call stack. One poll step per node and per
// member; a set flag stops the walk with the interrupted error and leaves the tree
// partly stripped (the caller drops it). The caller owns the tree.
#pragma once

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<void> strip_json_nulls(JsonTree& tree, CancellationPoll& poll);

}  // namespace keldorn::sql
