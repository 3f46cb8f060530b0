// Dropping a table's persisted ANN segments once a change has made them stale. A table
// that never had segments has no tree, and that is success.
#pragma once

#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> drop_ann_segment(txn::WriteTxn& txn, std::string_view table);

}  // namespace keldorn::sql
