// A long recursion ends when the statement's cancellation flag is set, whichever
// strategy runs its member, well before its iteration limit; the flag being set before
// it starts stops it before the anchor runs.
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

// Text of 100,000 characters built anew for every row, so that each of the 5000 runs of
// the member takes a fraction of a millisecond and the whole takes seconds.
#define KELDORN_SLOW_ZERO                                                              \
  "0 * length(replace(replace(replace(replace('aaaaaaaaaa', 'a', 'aaaaaaaaaa'), 'a', " \
  "'aaaaaaaaaa'), 'a', 'aaaaaaaaaa'), 'a', 'aaaaaaaaaa'))"

// The member evaluated row by row, and one that runs through the pipeline (a JOIN).
constexpr const char* kLong[] = {
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 + " KELDORN_SLOW_ZERO
    " FROM c WHERE n < 5000) SELECT count(*) FROM c",
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT c.n + k.one + " KELDORN_SLOW_ZERO
    " FROM c JOIN (SELECT 1 AS one) AS k ON c.n < 5000) SELECT count(*) FROM c",
};

TEST_F(RecursiveCancel, SettingTheFlagEndsALongRecursion) {
  for (const char* sql : kLong) {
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
  auto result = conn->execute(kLong[0], {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), interrupted_error().message());
}

}  // namespace
}  // namespace keldorn::sql::testing
