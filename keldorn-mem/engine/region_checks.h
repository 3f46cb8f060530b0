// Two checks every engine operation of recall and of the write paths makes: a vector
// against its region's dimension (its length first, then that every component is
// finite), and an id list normalised to ascending order, each id once. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_error.h"

namespace keldorn::mem {

// `label` names the vector's role in the message: "query", "passage" or "stored".
MemoryResult<void> check_region_embedding(std::string_view region, std::uint16_t dim,
                                          std::span<const float> vector, std::string_view label);

std::vector<std::int64_t> sorted_unique_ids(std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
