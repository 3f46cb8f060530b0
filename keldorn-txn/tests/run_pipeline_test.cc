// Every run of a pipeline is made exactly once whoever makes it, so its results are a
// sequential loop's; a run whose maker waits for the run before it always finds it
// taken; and a pipeline dropped early withdraws the runs no one took and touches nothing
// afterwards.
#include "keldorn-txn/run_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "keldorn-txn/helper_threads.h"

namespace keldorn::txn {
namespace {

struct PipelineCase {
  const char* name;
  std::size_t helpers;
  std::size_t runs;
};

class RunPipelineMakes : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(RunPipelineMakes, EveryRunOnceInWhateverSchedule) {
  const PipelineCase& c = GetParam();
  HelperThreads helpers(c.helpers);
  const LentThreads lent = helpers.lend();
  std::vector<std::atomic<int>> made(c.runs);
  std::vector<std::size_t> squares(c.runs);
  {
    RunPipeline pipeline(
        c.runs,
        [&](std::size_t run) {
          squares[run] = run * run;
          made[run].fetch_add(1);
        },
        lent);
    // The consumer's order: each run in turn, as a caller storing runs would ask.
    for (std::size_t run = 0; run < c.runs; ++run) {
      pipeline.wait_for(run);
      ASSERT_EQ(made[run].load(), 1) << "run " << run;
      EXPECT_EQ(squares[run], run * run);
    }
    pipeline.wait_for_all();
  }
  for (std::size_t run = 0; run < c.runs; ++run) EXPECT_EQ(made[run].load(), 1) << "run " << run;
}

// Runs whose maker waits for the run before it, reaching the pipeline as a member of the
// object that owns it, as a caller chaining two passes does: the lent threads start
// making runs before the constructor returns.
struct ChainedRuns {
  ChainedRuns(std::size_t runs, const LentThreads& lent)
      : done(runs),
        pipeline(
            runs,
            [this](std::size_t run) {
              if (run > 0) {
                pipeline.wait_made(run - 1);
                if (!done[run - 1].load()) out_of_order.fetch_add(1);
              }
              done[run].store(true);
            },
            lent) {}
  std::vector<std::atomic<bool>> done;
  std::atomic<int> out_of_order{0};
  RunPipeline pipeline;
};

TEST_P(RunPipelineMakes, AMakerWaitingForTheRunBeforeFindsItTaken) {
  const PipelineCase& c = GetParam();
  HelperThreads helpers(c.helpers);
  const LentThreads lent = helpers.lend();
  ChainedRuns chained(c.runs, lent);
  chained.pipeline.wait_for_all();
  EXPECT_EQ(chained.out_of_order.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Schedules, RunPipelineMakes,
                         ::testing::Values(PipelineCase{"OneRunAlone", 0, 1},
                                           PipelineCase{"ManyRunsAlone", 0, 40},
                                           PipelineCase{"OneRunWithHelpers", 3, 1},
                                           PipelineCase{"TwoRunsOneHelper", 1, 2},
                                           PipelineCase{"ManyRunsWithHelpers", 3, 200}),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RunPipeline, DroppedEarlyWithdrawsTheRunsNoOneTook) {
  HelperThreads helpers(2);
  const LentThreads lent = helpers.lend();
  constexpr std::size_t kRuns = 1000;
  std::vector<std::atomic<int>> made(kRuns);
  std::atomic<std::size_t> total{0};
  {
    RunPipeline pipeline(
        kRuns,
        [&](std::size_t run) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          made[run].fetch_add(1);
          total.fetch_add(1);
        },
        lent);
    pipeline.wait_for(0);
  }
  const std::size_t after_drop = total.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(total.load(), after_drop) << "a run was made after the pipeline went";
  EXPECT_LT(after_drop, kRuns);
  EXPECT_EQ(made[0].load(), 1);
  for (std::size_t run = 0; run < kRuns; ++run) EXPECT_LE(made[run].load(), 1) << "run " << run;
}

}  // namespace
}  // namespace keldorn::txn
