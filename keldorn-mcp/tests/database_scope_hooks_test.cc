// The request scopes a served database runs under: the request's flag is the one the
// database obeys on the worker thread, and the engine-read budget bounds what the SQL
// connection materialises, both only while the request runs.

#include "keldorn-mcp/server/dispatch/database_scope_hooks.h"

#include <gtest/gtest.h>

#include "keldorn-sql/connection/connection.h"
#include "keldorn/database_builder.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::mcp {
namespace {

// Holds a SQL connection on a new database with one long and one short value. connection_ is
// declared after database_, so it is destroyed first, while the fixture still holds the database.
class DatabaseScopeHooksTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override {
    database_ = create();
    ASSERT_NE(database_, nullptr);
    auto connection = sql::Connection::open(*database_);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    connection_ = std::move(*connection);
    ASSERT_TRUE(connection_->execute_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
    // Row 1 holds 600 bytes and row 2 holds 5, on either side of the 256-byte item limit used
    // further down.
    ASSERT_TRUE(connection_->execute_sql("INSERT INTO t VALUES (1, '" + std::string(600, 'x') +
                                         "'), (2, 'short')"));
  }

  std::shared_ptr<Database> database_;
  std::unique_ptr<sql::Connection> connection_;
};

TEST_F(DatabaseScopeHooksTest, PutsTheRequestFlagInForceOnlyWhileTheRequestRuns) {
  DatabaseScopeHooks hooks(database_);
  auto flag = std::make_shared<buffer::CancelFlag>(0);
  {
    RequestScopeGuard scopes(hooks, flag, 10485760);
    ScopedCancellation in_force = scoped_cancellation(database_.get());
    EXPECT_TRUE(in_force.found);
    // Compares pointers, so a different flag with an equal value would fail.
    EXPECT_EQ(in_force.flag, flag);
    // The engine budget is 16 times the frame limit given to the guard (16 * 10485760 = 167772160)
    // and the response budget is half of that limit (5242880).
    EXPECT_EQ(mem::current_read_budget(mem::ReadBudgetKind::Engine)->remaining(), 167772160u);
    EXPECT_EQ(mem::current_read_budget(mem::ReadBudgetKind::Response)->remaining(), 5242880u);
  }
  // The guard was destroyed at the closing brace, so the flag lookup, the depth and both budgets
  // must be back to nothing.
  EXPECT_FALSE(scoped_cancellation(database_.get()).found);
  EXPECT_EQ(cancellation_scope_depth(), 0u);
  EXPECT_EQ(mem::current_read_budget(mem::ReadBudgetKind::Engine), nullptr);
  EXPECT_EQ(mem::current_read_budget(mem::ReadBudgetKind::Response), nullptr);
}

TEST_F(DatabaseScopeHooksTest, BoundsWhatTheConnectionReadsAndAcceptsOnlySelects) {
  DatabaseScopeHooks hooks(database_);
  {
    // A frame limit of 512 allows 256 bytes per item.
    RequestScopeGuard scopes(hooks, nullptr, 512);
    auto short_value = connection_->query("SELECT v FROM t WHERE id = 2", {});
    EXPECT_TRUE(short_value.has_value()) << short_value.error().message();
    auto long_value = connection_->query("SELECT v FROM t WHERE id = 1", {});
    ASSERT_FALSE(long_value.has_value());
    EXPECT_NE(long_value.error().message().find("read materialization budget exceeded"),
              std::string::npos)
        << long_value.error().message();
    // The row named here is the short one, which fits the budget, so the refusal comes from the
    // kind of statement and not from its size.
    auto write = connection_->query("DELETE FROM t WHERE id = 2", {});
    ASSERT_FALSE(write.has_value());
    EXPECT_NE(write.error().message().find("read-only SELECT"), std::string::npos);
  }
  // The query that failed above succeeds once the guard is gone, so the limit does not stick to
  // the connection.
  EXPECT_TRUE(connection_->query("SELECT v FROM t WHERE id = 1", {}).has_value());
}

}  // namespace
}  // namespace keldorn::mcp
