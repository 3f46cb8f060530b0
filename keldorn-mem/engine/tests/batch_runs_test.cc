/*
 * Checks that a pipeline cutting its items into [begin, end) runs gives each item to each pass
 * exactly once, and that the second pass takes an item only after the first has finished it. The
 * runs may be made on several threads, so the tests count in atomics and look at a count only
 * after the matching wait.
 */
#include "keldorn-mem/engine/batch_runs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace keldorn::mem {
namespace {

TEST(BatchRunPipelineTest, TwoPassesMakeEveryItemOnceEachTheFirstPassFirst) {
  // Below the helpers' threshold the caller makes every run; above it the helpers share
  // them. Counts that end inside a run check the last, short one.
  for (const std::size_t count : {std::size_t{5}, std::size_t{64}, std::size_t{1000}}) {
    SCOPED_TRACE(fmt::format("{} items", count));
    std::vector<std::atomic<int>> first(count);
    std::vector<std::atomic<int>> second(count);
    std::atomic<bool> second_before_first{false};
    // Declared after the counters and the flag that its callbacks hold by reference, so it is
    // destroyed before them.
    BatchRunPipeline pipeline(
        count,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) ++first[i];
        },
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) {
            if (first[i].load() != 1) second_before_first = true;
            ++second[i];
          }
        });
    pipeline.wait_for_first_pass();
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(first[i].load(), 1) << "item " << i;
    // Waits from the last item down, so the first wait is for the final run and not for one likely
    // to be done already.
    for (std::size_t i = count; i-- > 0;) {
      pipeline.wait_for_item(i);
      ASSERT_EQ(second[i].load(), 1) << "item " << i;
    }
    pipeline.wait_for_all();
    EXPECT_FALSE(second_before_first);
  }
}

TEST(BatchRunPipelineTest, OnePassMakesEachItemOnce) {
  std::vector<std::atomic<int>> made(1000);
  BatchRunPipeline pipeline(made.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ++made[i];
  });
  pipeline.wait_for_item(999);
  EXPECT_EQ(made[999].load(), 1);
  pipeline.wait_for_all();
  for (std::size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i].load(), 1) << "item " << i;
}

}  // namespace
}  // namespace keldorn::mem
