// How many candidates a vector stage aims to deliver for a recall of k hits. The
// plaintext and the sealed stage both size their pools by it, so the keyword stage and
// fusion see pools of one size whichever kind the region is. Pure.
#pragma once

#include <cstdint>

namespace keldorn::mem {

// max(4 × k, 4096), 4 × k saturating.
std::uint64_t candidate_pool(std::uint64_t k);

}  // namespace keldorn::mem
