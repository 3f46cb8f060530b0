// A recursion that never runs dry has no iteration cap: it ends when the statement's
// cancellation flag is set, whichever strategy runs its member, and the flag being set
// before it starts stops it before the anchor runs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn/cancellation.h"

namespace keldorn::sql::testing {
namespace {

class RecursiveCancel : public InsertTest {};

// The member evaluated row by row, and one that runs through the pipeline (a JOIN).
constexpr const char* kEndless[] = {
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c",
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT c.n + k.one FROM c JOIN (SELECT 1 AS one) "
    "AS k ON true) SELECT count(*) FROM c",
};

TEST_F(RecursiveCancel, SettingTheFlagEndsAnEndlessRecursion) {
  for (const char* sql : kEndless) {
    auto flag = std::make_shared<buffer::CancelFlag>(0);
    CancellationScope scope(db.get(), flag);
    // Whenever the flag is seen, the only possible end of the statement is Interrupted.
    std::thread canceller([flag] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      flag->store(1);
    });
    auto result = conn->execute(sql, {});
    canceller.join();
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().message(), interrupted_error().message()) << sql;
  }
}

TEST_F(RecursiveCancel, AFlagSetBeforehandStopsTheStatement) {
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  CancellationScope scope(db.get(), flag);
  auto result = conn->execute(kEndless[0], {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), interrupted_error().message());
}

}  // namespace
}  // namespace keldorn::sql::testing
