/*
 * Splits a loop into oneTBB tasks, or runs it directly on the calling thread when the arena has
 * one thread or there is too little to divide. Both functions return only once the work is done,
 * so a body may capture the caller's locals by reference.
 */
#include "keldorn-mem/models/encoder/parallel_rows.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace keldorn::mem::encoder {

void parallel_rows(std::size_t count, std::size_t min_rows,
                   const std::function<void(std::size_t, std::size_t)>& body) {
  if (count == 0) return;
  const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  if (threads <= 1 || count <= min_rows) return body(0, count);
  // Two ranges per thread leave room for stealing without cutting the products small.
  const std::size_t grain = std::max(min_rows, (count + 2 * threads - 1) / (2 * threads));
  // The simple partitioner halves a range until it is no longer than the grain. With 1000 rows, 8
  // threads and a small min_rows the grain is 1015 / 16 = 63, giving sixteen tasks of 62 or 63
  // rows.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, grain),
      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); },
      tbb::simple_partitioner());
}

void parallel_each(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  if (tbb::this_task_arena::max_concurrency() <= 1 || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { body(i); });
}

}  // namespace keldorn::mem::encoder
