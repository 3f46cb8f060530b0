// The text form of a function argument: a TEXT value's own text, without a copy;
// any other value's text form (as CAST AS TEXT gives it), built into the caller's
// scratch string. A conversion error (undecodable stored bytes, a set cancellation
// flag) is returned unchanged.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<std::string_view> argument_text(const Value& v, std::string& scratch,
                                          const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
