// CAST(x AS type) of an evaluated value, with the statement's cancellation flag for the
// conversions that can run long (JSON, arrays).
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_cast(const Value& v, DataType target, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
