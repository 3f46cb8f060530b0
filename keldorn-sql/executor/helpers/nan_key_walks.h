// The NaNs of a REAL key part in range walks. The key encoding puts a NaN whose sign bit
// is set below -infinity and any other NaN above +infinity, while a NaN compares equal
// to every bound: a NaN is never past the end of a range (a walk skips it where a strict
// bound refuses it and takes it otherwise), and where every bound admits equality, the
// NaNs beyond the walk's own bounds are read in short walks of their own, the ones
// below before the walk and the ones above after it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

enum class NanSide : std::int8_t { Below = -1, None = 0, Above = 1 };

// The side of the key part encoded at the start of `part`: None for anything but a NaN.
NanSide nan_side(std::span<const std::uint8_t> part);

bool is_nan_value(const Value& value);

// Whether some bound is strict (< or >): no NaN meets it.
bool bounds_refuse_nan(std::span<const RangeBound> bounds);

// The NaN walks a range over `bounds` needs besides its own: the side below when a
// lower bound seeks past it, the side above when an upper bound stops before it. None
// when the ranged part is not REAL or some bound refuses NaNs.
struct NanWalks {
  bool below = false;
  bool above = false;
};
NanWalks nan_walks(std::span<const RangeBound> bounds, bool real_part);

// Whether the column at `position` is REAL, the one type whose keys hold NaNs.
bool real_column(const TableSchema& table, std::uint16_t position);

// A single REAL primary key: its range walks may need NaN walks, which the write paths
// that stream a key range in one walk leave to the general row path.
bool has_real_primary_key(const TableSchema& table);

// Where the walk of one side starts: `prefix` and the smallest key of the side.
std::vector<std::uint8_t> nan_walk_start(std::span<const std::uint8_t> prefix, NanSide side);

}  // namespace keldorn::sql
