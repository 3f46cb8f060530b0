/*
 * Rounds an item count up to whole chunks, then runs them in index order on the caller or in
 * parallel through TBB.
 */
#include "keldorn-mem/records/chunked_work.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace keldorn::mem {

namespace {

constexpr std::size_t kChunksForThreads = 4;

}  // namespace

std::size_t chunk_count(std::size_t items, std::size_t per_chunk) {
  const std::size_t size = std::max<std::size_t>(per_chunk, 1);
  // Rounds up without a sum that could overflow: 10 items by 4 give 3 chunks, 0 items give 0.
  return items / size + (items % size != 0 ? 1 : 0);
}

void for_each_chunk(std::size_t chunks, const std::function<void(std::size_t)>& chunk) {
  if (chunks < kChunksForThreads) {
    for (std::size_t c = 0; c < chunks; ++c) chunk(c);
    return;
  }
  tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, chunks, chunk); });
}

}  // namespace keldorn::mem
