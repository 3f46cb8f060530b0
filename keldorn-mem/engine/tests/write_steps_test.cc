#include "keldorn-mem/engine/write_steps.h"

#include <gtest/gtest.h>

#include "keldorn-mem/engine/tests/engine_test_support.h"

namespace keldorn::mem {
namespace {

class RunInTransactionTest : public testing::EngineTest {
 protected:
  void SetUp() override { start(); }
  std::size_t marks() { return rows("SELECT key FROM memory_meta WHERE key = 'mark'").size(); }
};

// What the body wrote stays exactly when the body succeeds, and either way the
// connection is left with no transaction open.
TEST_F(RunInTransactionTest, CommitsWhatSucceedsAndRollsBackWhatFails) {
  struct Case {
    std::string_view name;
    bool body_fails;
  };
  for (const Case& c : {Case{"succeeds", false}, Case{"fails", true}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM memory_meta WHERE key = 'mark'");
    auto conn = connect();
    auto result = run_in_transaction(*conn, [&]() -> MemoryResult<int> {
      auto wrote = conn->execute_sql("INSERT INTO memory_meta (key, value) VALUES ('mark', 1)");
      if (!wrote) return std::unexpected(from_sql_error(std::move(wrote.error())));
      if (c.body_fails) return std::unexpected(MemoryError::text("body failed"));
      return 7;
    });
    if (c.body_fails) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), "body failed");
      EXPECT_EQ(marks(), 0u);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, 7);
      EXPECT_EQ(marks(), 1u);
    }
    EXPECT_TRUE(conn->execute_sql("BEGIN").has_value());
    EXPECT_TRUE(conn->execute_sql("ROLLBACK").has_value());
  }
}

// A set flag keeps the body from starting; one set while the body runs refuses the
// commit. Either way nothing stays and the answer is the interruption.
TEST_F(RunInTransactionTest, ACancelledTransactionLeavesNothing) {
  struct Case {
    std::string_view name;
    bool set_before;
  };
  for (const Case& c : {Case{"before the body", true}, Case{"during the body", false}}) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM memory_meta WHERE key = 'mark'");
    auto conn = connect();
    buffer::CancelFlag flag{0};
    if (c.set_before) flag.store(1);
    bool ran = false;
    auto result = run_in_transaction(
        *conn,
        [&]() -> MemoryResult<void> {
          ran = true;
          auto wrote = conn->execute_sql("INSERT INTO memory_meta (key, value) VALUES ('mark', 1)");
          if (!wrote) return std::unexpected(from_sql_error(std::move(wrote.error())));
          flag.store(1);
          return {};
        },
        {.flag = &flag});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), interrupted_error().kind());
    EXPECT_EQ(ran, !c.set_before);
    EXPECT_EQ(marks(), 0u);
    EXPECT_TRUE(conn->execute_sql("BEGIN").has_value());
    EXPECT_TRUE(conn->execute_sql("ROLLBACK").has_value());
  }
}

// A read-only transaction refuses the body's write and rolls it back.
TEST_F(RunInTransactionTest, AReadOnlyBeginRefusesWrites) {
  auto conn = connect();
  auto result = run_in_transaction(
      *conn,
      [&]() -> MemoryResult<void> {
        auto wrote = conn->execute_sql("INSERT INTO memory_meta (key, value) VALUES ('mark', 1)");
        if (!wrote) return std::unexpected(from_sql_error(std::move(wrote.error())));
        return {};
      },
      {.begin = "BEGIN READ ONLY"});
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(marks(), 0u);
}

}  // namespace
}  // namespace keldorn::mem
