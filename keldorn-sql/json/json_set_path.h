// Setting or inserting one value at the end of a simple path, in place. Only the last
// step may be missing: the walk to its parent takes keys through objects and indexes
// through arrays, and a parent that is not there leaves the document as it was. The
// only failure is inserting over an object member that exists; the document is then
// unchanged. The caller owns the tree; nothing here is shared.
#pragma once

#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `insert` false: replace the addressed value, or add it where nothing is when
// `flag` (create missing) is true. `insert` true: place the value before the addressed
// array element, after it when `flag` (insert after) is true, or add a missing member.
SqlResult<void> set_json_path(JsonTree& document, const JsonSimplePath& path, JsonTree value,
                              bool insert, bool flag);

}  // namespace keldorn::sql
