// How the encoder spreads one forward pass over the process's one oneTBB worker pool:
// independent row ranges (or attention heads) become tasks of the calling thread's
// arena, so a caller that runs inside a one-thread arena computes everything on its
// own thread. Each task's matrix products run on OpenBLAS single-threaded.
#pragma once

#include <cstddef>
#include <functional>

namespace keldorn::mem::encoder {

// Calls body(begin, end) over disjoint ranges covering [0, count): one range when the
// arena has one thread, else ranges of at least `min_rows`.
void parallel_rows(std::size_t count, std::size_t min_rows,
                   const std::function<void(std::size_t, std::size_t)>& body);

// Calls body(i) for every i in [0, count), in parallel.
void parallel_each(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace keldorn::mem::encoder
