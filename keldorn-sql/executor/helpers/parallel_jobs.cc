#include "keldorn-sql/executor/helpers/parallel_jobs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace keldorn::sql {

unsigned pool_threads() {
  return static_cast<unsigned>(std::max(tbb::this_task_arena::max_concurrency(), 1));
}

void run_in_parallel(std::size_t count, unsigned threads,
                     const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  // An arena only caps how many of the process's pool threads join; it starts none.
  tbb::task_arena arena(static_cast<int>(std::max(threads, 1U)));
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i < range.end(); ++i) job(i);
        },
        tbb::simple_partitioner());
  });
}

}  // namespace keldorn::sql
