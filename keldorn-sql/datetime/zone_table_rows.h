// The rows of the two system tables that describe the zone database rather than the
// catalog: pg_timezone_names (name, utc_offset, is_dst) for every zone that loads, and
// pg_timezone_abbrevs (abbrev, utc_offset, is_dst) for each abbreviation in force, the
// first zone in the database's order that uses it contributing the row. Both are
// computed afresh at the given instant; the cancellation flag is read before the walk,
// before every 64th zone and at the end. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct ZoneTableRows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

// `now_micros` is the wall clock, read once by the caller.
SqlResult<ZoneTableRows> timezone_names_rows(std::int64_t now_micros,
                                             const buffer::CancelFlag* cancel);
SqlResult<ZoneTableRows> timezone_abbrevs_rows(std::int64_t now_micros,
                                               const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
