// The statement's instant seen in the session zone: the statement clock (the system
// clock when no statement has pinned one) shifted by the zone's UTC offset at that
// instant. An empty zone slot means UTC.
#pragma once

#include <cstdint>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Days since 1970-01-01 of the local date.
SqlResult<std::int32_t> local_date_now();
// Microseconds since local midnight.
SqlResult<std::int64_t> local_time_now();
// Local days x one day + local time, as a TIMESTAMP's microseconds.
SqlResult<std::int64_t> local_timestamp_now();

}  // namespace keldorn::sql
