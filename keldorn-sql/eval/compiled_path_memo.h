// The compiled SQL/JSON path of a call's path argument, kept in the call node's memo:
// a later row's call whose path text, statement zone and date are the same reuses it,
// so a constant path compiles once per statement. The memo holds one path (the last
// compiled), whatever the texts the node meets. Without a memo nothing is kept.
#pragma once

#include <memory>
#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/call_site_memo.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"
#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::sql {

using CompiledPath = std::shared_ptr<const json_path::JsonPath>;

// The memo's path when it was compiled from this TEXT or JSON value's text under the
// calling thread's statement path zone; null otherwise.
CompiledPath memoised_path(const CallSiteMemo* memo, const Value& text);

// Compiles the text under the statement path zone and keeps the result in the memo.
// Errors: those of compile_json_path.
SqlResult<CompiledPath> compile_path_into(const CallSiteMemo* memo, std::string text,
                                          const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
