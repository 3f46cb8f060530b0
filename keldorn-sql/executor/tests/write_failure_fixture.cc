/*
 * Compares the table before and after a statement that must fail. prepare stores the rows of t in
 * before_, and both checks call it first because expect_table_unchanged compares against that
 * snapshot.
 */
#include "keldorn-sql/executor/tests/write_failure_fixture.h"

#include <memory>

namespace keldorn::sql::testing {

void raise_cancel(txn::WriteTxn& txn) {
  // An existing flag is kept, so whoever shares it sees the cancellation too.
  if (!txn.cancel) txn.cancel = std::make_shared<buffer::CancelFlag>(0);
  txn.cancel->store(1);
}

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.sql;
}

std::string failure_case_name(const ::testing::TestParamInfo<FailureCase>& info) {
  return info.param.name;
}

void WriteFailureTest::prepare(const StatementHandlers& cancelling) {
  const FailureCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  // Taken after the setup, so its rows count as the starting state, and before conn is replaced by
  // the cancelling connection.
  before_ = row_texts("t");
  if (c.by_cancellation) {
    auto opened = Connection::open(*db, cancelling);
    ASSERT_TRUE(opened.has_value());
    conn = std::move(*opened);
  }
}

std::string WriteFailureTest::expected_refusal() const {
  return std::string(GetParam().by_cancellation ? kCancelled : kPoisoned);
}

void WriteFailureTest::expect_table_unchanged() {
  EXPECT_EQ(row_texts("t"), before_);
  expect_indexes_consistent("t");
}

void WriteFailureTest::check_autocommit_failure(const StatementHandlers& cancelling) {
  prepare(cancelling);
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  expect_table_unchanged();
}

void WriteFailureTest::check_refused_commit(const StatementHandlers& cancelling) {
  prepare(cancelling);
  run("BEGIN");
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  EXPECT_EQ(error_of("COMMIT"), expected_refusal());
  expect_table_unchanged();
}

}  // namespace keldorn::sql::testing
