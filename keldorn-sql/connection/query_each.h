// One query text run with many parameter sets, the answers in the sets' order, each
// the rows `Connection::query` gives for that set. Inside a read-only transaction a
// SELECT of one row by its whole primary key reads the keys of every set after the
// first together, in key order along one descent, instead of once a set; the first set
// runs as `query` runs it, compiling the text and passing the statement's gates. Any
// other statement, any other transaction and any set the read together cannot serve
// runs set by set, with the answers and errors of those runs. Read together, every row
// is charged to the read budget in key order, so a budget that runs out fails the call
// as the runs one by one would fail it, though its message may name another value. The
// first failure is the result.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/connection/connection.h"

namespace keldorn::sql {

SqlResult<std::vector<QueryResult>> query_each(Connection& conn, std::string_view sql,
                                               std::span<const std::span<const Value>> param_sets);

// The calling thread's innermost read-budget scope (Connection::push_read_budget_scope),
// or null outside every scope.
const txn::ReadBudgetHandle* innermost_read_budget_scope();

}  // namespace keldorn::sql
