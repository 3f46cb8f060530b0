// One INSERT text run with many parameter sets inside the open write transaction, as
// `Connection::execute` runs it for each set in turn: the rows affected in total, or the
// first failure, after which no later set runs and the transaction is poisoned as a
// failed statement leaves it. The first set runs as `execute` runs it, compiling the text
// and passing the statement's gates; when the statement then allows it (a plain INSERT,
// insert_rows_apart.h) the other sets run together under one pass of the gates, their
// rows made on `lent`'s threads and stored in set order. Any other statement, any
// other transaction and a text that does not allow it run set by set. `prepare`, when
// given, is handed every set before the set is read, on the thread that reads it
// (insert_rows_apart.h): the one this is called on, or one of `lent`'s.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-sql/connection/connection.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> execute_each(Connection& conn, std::string_view sql,
                                      std::span<const std::span<const Value>> param_sets,
                                      const LentThreads& lent = {},
                                      const PrepareSets& prepare = {});

}  // namespace keldorn::sql
