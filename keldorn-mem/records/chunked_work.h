// Work over many items cut into chunks of consecutive items, for the recall stages that
// handle thousands of candidates at a time. Enough chunks run on the process's task
// pool; fewer run one after another on the calling thread, since waking the pool costs
// more than they do. The wait is isolated: the calling thread runs only these chunks
// while it waits, never an unrelated task that could hold it past them. Chunks must
// write only state of their own, and the caller reads it once every chunk has returned.
#pragma once

#include <cstddef>
#include <functional>

namespace keldorn::mem {

// The chunks of `per_chunk` items (at least 1) that cover `items`.
std::size_t chunk_count(std::size_t items, std::size_t per_chunk);

// Runs chunk(c) for every c below `chunks`, on the pool when there are at least four.
void for_each_chunk(std::size_t chunks, const std::function<void(std::size_t)>& chunk);

}  // namespace keldorn::mem
