// The check every vector passes before it meets a region's stored vectors: a passage
// before it is written, a query before the vector stage, a stored embedding read back
// for MMR. Writes and recall both take it from here, so neither reaches into the
// other's layer for it. Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"

namespace keldorn::mem {

// A vector of the region's dimension with only finite components; `label` names its use
// ("passage", "query") in the message.
MemoryResult<void> check_region_embedding(std::string_view region_name, std::uint16_t dim,
                                          std::span<const float> vector, std::string_view label);

}  // namespace keldorn::mem
