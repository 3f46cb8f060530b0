// Hashing of join keys through their collated keys, so that values SQL equality calls
// equal hash alike: an Integer like the equal Real, an Interval by its length (a month
// is 30 days, also inside an Array), and Text folded under NOCASE and RTRIM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The hash of a row's key values at the spec's left (probe) or right (build) positions,
// or nothing when one of them is NULL or NaN (it matches nothing).
std::optional<std::uint64_t> hash_join_key(std::span<const Value> row, const JoinKeySpec& spec,
                                           bool build_side);

// The build kind bits (kind_family_bit) a probe value of this kind could equal through
// a cast.
std::uint8_t join_conflicting_bits(const Value& v);

}  // namespace keldorn::sql
