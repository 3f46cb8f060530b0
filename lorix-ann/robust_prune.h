// Robust neighbour pruning over cell-local indices: the nearest candidates are kept
// unless an already kept neighbour lies so much closer to a candidate that it adds
// little. Returns at most R local indices in ascending order of distance to p.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorix-ann/cell_distances.h"

namespace keldorn::lorix_ann {

std::vector<std::uint64_t> robust_prune(const CellDistances& distances, std::uint64_t p,
                                        std::span<const std::uint64_t> candidates, std::uint64_t R,
                                        float alpha);

}  // namespace keldorn::lorix_ann
