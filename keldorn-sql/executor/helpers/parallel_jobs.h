// Jobs spread over the process's one work-stealing pool, for work that splits into
// pieces no two of which touch the same state: the caller runs pieces too and returns
// only once every piece has returned, so nothing a piece refers to is touched after.
#pragma once

#include <cstddef>
#include <functional>

namespace keldorn::sql {

// Runs job(i) for every i below `count` on up to `threads` threads of the process's
// work-stealing pool, the caller's among them; returns once every job has returned. The
// jobs report their results through state they own per index.
void run_in_parallel(std::size_t count, unsigned threads,
                     const std::function<void(std::size_t)>& job);

// How many threads the process's pool runs jobs on, the caller's among them.
unsigned pool_threads();

}  // namespace keldorn::sql
