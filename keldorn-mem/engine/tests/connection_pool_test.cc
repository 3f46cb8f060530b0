// The engine's idle connections: a clean connection is taken again, one left in a
// transaction, a savepoint or with a TEMP table, or closed, is not; the idle list stays
// within its limit; a kept connection sees tables another connection created; after
// the pool is shut a connection given back is closed.
#include "keldorn-mem/engine/connection_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keldorn-mem/engine/tests/engine_test_support.h"

namespace keldorn::mem::testing {
namespace {

// One way of leaving a connection before it is given back: `leave` puts it in that state, and
// `reused` says whether the pool should then keep it.
struct GiveBackCase {
  std::string name;
  std::function<void(sql::Connection&)> leave;
  bool reused = false;
};

class ConnectionPoolTest : public EngineTest, public ::testing::WithParamInterface<GiveBackCase> {
 protected:
  void SetUp() override { start(); }
};

TEST_P(ConnectionPoolTest, GivenBackConnectionIsTakenAgainOnlyWhenClean) {
  auto pool = std::make_shared<ConnectionPool>(*db);
  // Kept only to compare addresses. In the cases that are not reused the connection may be gone by
  // then, so it is never read through.
  sql::Connection* first = nullptr;
  {
    // The handle lives in this inner block, and leaving the block is what gives the connection
    // back.
    auto conn = pool->take();
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    first = conn->get();
    GetParam().leave(**conn);
  }
  EXPECT_EQ(pool->idle_count(), GetParam().reused ? 1u : 0u);
  auto again = pool->take();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // Only a reused connection is compared by address. A new one could be allocated where the old
  // one stood, so a differing address can't be demanded in the other cases.
  if (GetParam().reused) {
    EXPECT_EQ(again->get(), first);
  }
  // Whatever state the last connection was left in, the one handed out next must answer a query
  // and be outside a transaction.
  auto rows = (*again)->query("SELECT COUNT(*) FROM memory_regions", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_FALSE((*again)->in_transaction());
}

// A failed ASSERT returns from this helper only, so the calling test carries on after it with the
// failure recorded.
void run(sql::Connection& conn, std::string_view text) {
  auto done = conn.execute_sql(text);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionPoolTest,
    ::testing::Values(
        GiveBackCase{"AfterAQuery",
                     [](sql::Connection& c) { run(c, "SELECT COUNT(*) FROM memory_meta"); }, true},
        GiveBackCase{"AfterACommittedTransaction",
                     [](sql::Connection& c) {
                       run(c, "BEGIN");
                       run(c, "COMMIT");
                     },
                     true},
        GiveBackCase{"InATransaction", [](sql::Connection& c) { run(c, "BEGIN"); }, false},
        GiveBackCase{"InASavepoint",
                     [](sql::Connection& c) {
                       run(c, "BEGIN");
                       run(c, "SAVEPOINT s");
                     },
                     false},
        GiveBackCase{"WithATempTable",
                     [](sql::Connection& c) {
                       run(c, "CREATE TEMP TABLE scratch (id INTEGER PRIMARY KEY)");
                     },
                     false},
        GiveBackCase{"Closed", [](sql::Connection& c) { c.close(); }, false}),
    [](const ::testing::TestParamInfo<GiveBackCase>& info) { return info.param.name; });

class ConnectionPoolLimitsTest : public EngineTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(ConnectionPoolLimitsTest, IdleListKeepsAtMostItsLimit) {
  auto pool = std::make_shared<ConnectionPool>(*db);
  std::vector<EngineConnection> taken;
  // All handles are held at once, so nothing comes back to be taken again and each take needs a
  // connection of its own. Clearing the vector then gives back two more than the limit, and the
  // count must stop at the limit.
  for (std::size_t i = 0; i < ConnectionPool::kIdleLimit + 2; ++i) {
    auto conn = pool->take();
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    taken.push_back(std::move(*conn));
  }
  taken.clear();
  EXPECT_EQ(pool->idle_count(), ConnectionPool::kIdleLimit);
}

TEST_F(ConnectionPoolLimitsTest, KeptConnectionSeesTablesCreatedElsewhere) {
  auto pool = std::make_shared<ConnectionPool>(*db);
  {
    // The connection runs a query before the new table exists and then goes idle, so the later
    // take tests a connection that has already been at work in the older schema.
    auto kept = pool->take();
    ASSERT_TRUE(kept.has_value());
    run(**kept, "SELECT COUNT(*) FROM memory_meta");
  }
  // Opened by the fixture and not taken from the pool, so the idle connection is left where it is.
  auto other = connect();
  run(*other, "CREATE TABLE later (id INTEGER PRIMARY KEY)");
  run(*other, "INSERT INTO later VALUES (7)");
  auto again = pool->take();
  ASSERT_TRUE(again.has_value());
  auto rows = (*again)->query("SELECT id FROM later", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0][0].as_integer(), 7);
}

TEST_F(ConnectionPoolLimitsTest, ShutPoolClosesWhatComesBack) {
  auto pool = std::make_shared<ConnectionPool>(*db);
  auto early = pool->take();
  ASSERT_TRUE(early.has_value());
  { auto idle = pool->take(); }
  // `early` is still out, so the one idle connection is the second, taken and given back in the
  // block above.
  EXPECT_EQ(pool->idle_count(), 1u);
  pool->shut();
  EXPECT_EQ(pool->idle_count(), 0u);
  // Given back after the pool was shut: it must not join the idle list again.
  early->reset();
  EXPECT_EQ(pool->idle_count(), 0u);
}

TEST_F(ConnectionPoolLimitsTest, HandleOutlivingItsPoolClosesItsConnection) {
  auto pool = std::make_shared<ConnectionPool>(*db);
  auto conn = pool->take();
  ASSERT_TRUE(conn.has_value());
  // Drops the test's only reference to the pool while a handle is still out. Giving the handle
  // back afterwards must not reach into the destroyed pool; getting to the end is the whole check.
  pool.reset();
  conn->reset();
  SUCCEED();
}

}  // namespace
}  // namespace keldorn::mem::testing
