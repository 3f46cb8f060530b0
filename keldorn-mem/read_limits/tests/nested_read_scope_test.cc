#include <gtest/gtest.h>

#include <string>

#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/read_limits/passing_read_scope.h"
#include "keldorn-mem/read_limits/read_limits.h"

namespace keldorn::mem::testing {
namespace {

// A table of 1000-byte blobs, read under nested scopes of several caps.
class NestedReadScopeTest : public EngineTest {
 protected:
  void SetUp() override {
    create_database(false);
    if (HasFatalFailure()) return;
    exec("CREATE TABLE b (id INTEGER PRIMARY KEY, v BLOB)");
    conn = connect();
    const std::vector<std::uint8_t> bytes(1000, 0xaa);
    for (int i = 1; i <= 3; ++i) {
      const sql::Value params[] = {sql::Value::integer(i), sql::Value::blob(bytes)};
      ASSERT_TRUE(conn->execute("INSERT INTO b VALUES ($1, $2)", params).has_value());
    }
  }

  // Materialises the three rows, a little over 3000 bytes in all; each text is new, so
  // no statement's kept result answers it.
  MemoryResult<sql::QueryResult> read(NestedReadCaps caps) {
    const std::string text = fmt::format("SELECT v FROM b WHERE id > {}", -(++reads));
    return query_in_nested_read_scope(*conn, text, {}, caps);
  }

  int reads = 0;

  std::unique_ptr<sql::Connection> conn;
};

TEST_F(NestedReadScopeTest, TheCapsBoundOneQueryUnderALargerRequestBudget) {
  ReadLimitScope request;  // 160 MiB, 5 MiB an item
  const std::uint64_t before = request.engine_budget()->remaining();
  auto all = read({3500, 1500});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->rows.size(), 3u);
  // What the query materialised is settled into the request's budget.
  const std::uint64_t spent = before - request.engine_budget()->remaining();
  EXPECT_GE(spent, 3000u);
  EXPECT_LE(spent, 3500u);

  for (NestedReadCaps caps : {NestedReadCaps{3000, 1500}, NestedReadCaps{3500, 1000}}) {
    auto refused = read(caps);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), MemoryErrorKind::ReadLimitExceeded)
        << refused.error().message();
  }
  // The nested scope is gone after each query, failed or not: the request's own budget
  // is in force again.
  EXPECT_TRUE(conn->query("SELECT v FROM b WHERE id > 0", {}).has_value());
}

TEST_F(NestedReadScopeTest, TheRequestBudgetBoundsTheCaps) {
  {
    ReadLimitScope request(4000);  // 64000 bytes, 2000 an item
    EXPECT_TRUE(read({1u << 30, 1u << 30}).has_value());
  }
  ReadLimitScope request(1000);  // 16000 bytes, 500 an item
  auto refused = read({1u << 30, 1u << 30});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::ReadLimitExceeded);
}

// A passing scope reads under what the request's budget still has and takes nothing
// off it; a read that alone would not fit is refused.
TEST_F(NestedReadScopeTest, APassingScopeReadsWithinWhatRemainsAndTakesNothing) {
  ReadLimitScope request(4000);  // 64000 bytes, 2000 an item
  auto read = [&] {
    const std::string text = fmt::format("SELECT v FROM b WHERE id > {}", -(++reads));
    PassingReadScope passing;
    return conn->query(text, {});
  };
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 2000));
  auto fits = read();
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->rows.size(), 3u);
  EXPECT_EQ(request.engine_budget()->remaining(), 4000u);
  ASSERT_TRUE(charge_read_bytes(ReadBudgetKind::Engine, 1500).has_value());
  auto refused = read();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(from_sql_error(std::move(refused.error())).kind(), MemoryErrorKind::ReadLimitExceeded);
  EXPECT_EQ(request.engine_budget()->remaining(), 2500u);
  // The scope is gone after the read: the request's own budget is charged again.
  auto charged = conn->query("SELECT v FROM b WHERE id = 1", {});
  ASSERT_TRUE(charged.has_value());
  EXPECT_LT(request.engine_budget()->remaining(), 1600u);
}

TEST_F(NestedReadScopeTest, WithoutARequestBudgetTheCapsStandAlone) {
  EXPECT_TRUE(read({3500, 1500}).has_value());
  EXPECT_FALSE(read({3000, 1500}).has_value());
}

}  // namespace
}  // namespace keldorn::mem::testing
