// Every node a simple path reaches in a tree, in the order reached: a key step takes
// the member of that key, an index step the element (negative from the end), a wildcard
// step every element of an array; any other pairing reaches nothing. A trailing
// wildcard flattens the result once more, so `$[*]` on [[1,2],3] reaches 1, 2 and 3.
// The nodes point into the given tree, which must outlive them. Stateless.
#pragma once

#include <vector>

#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

// One poll step per node visited; a set flag gives Interrupted.
SqlResult<std::vector<const JsonTree*>> collect_path_matches(const JsonTree& root,
                                                             const JsonSimplePath& segments,
                                                             CancellationPoll& poll);

}  // namespace keldorn::sql
