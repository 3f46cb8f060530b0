// Building an index from raw points: validation, the covering limit, cosine scaling,
// partition, norms, SQ8, 1-bit codes, local graphs and (when configured) the global
// edges, strictly in that order. The same points and configuration give the same index
// bit for bit whatever the number of threads. Parallel stages run on the caller's task
// arena.
#pragma once

#include <tbb/task_arena.h>

#include <cstdint>
#include <vector>

#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"

namespace keldorn::lorix_ann {

LorixResult<LorixIndex> build_index(PointStore store, const LorixConfig& config,
                                    tbb::task_arena& arena);
// The same on the arena the calling thread is in.
LorixResult<LorixIndex> build_index(PointStore store, const LorixConfig& config);

std::vector<std::uint32_t> scan_only_medoids(const std::vector<PartitionCell>& cells);

// C(k, min(t, k)) unless it exceeds the covering limit of 4096 subsets.
inline constexpr std::uint64_t kMaxCoveringSubsets = 4096;
LorixResult<std::uint64_t> covering_subset_count(std::uint64_t strength, std::uint64_t k);

}  // namespace keldorn::lorix_ann
