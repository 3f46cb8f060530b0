// Scaffolding of the failed-write tests: a table of statements that write their first
// row and then fail, by a constraint or by a cancellation raised through a test
// connection's handlers, and the messages a poisoned or cancelled transaction answers.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {

inline constexpr std::string_view kPoisoned =
    "storage error: write transaction cannot be committed because an earlier mutation failed; "
    "roll it back";
inline constexpr std::string_view kCancelled = "storage error: the operation was cancelled";

// Cancels the transaction from here on, giving it a flag first if it has none.
void raise_cancel(txn::WriteTxn& txn);

struct FailureCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;  // writes its first row, then fails
  bool by_cancellation = false;
  std::string error;
};

void PrintTo(const FailureCase& c, std::ostream* os);
std::string failure_case_name(const ::testing::TestParamInfo<FailureCase>& info);

class WriteFailureTest : public InsertTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Runs the case's setup and keeps the rows of "t"; a case failing by cancellation then
  // runs on a connection with `cancelling` handlers.
  void prepare(const StatementHandlers& cancelling);
  // What the transaction answers after the case's failure: cancelled, or poisoned.
  std::string expected_refusal() const;
  // "t" holds the rows it held before the case, and its indexes match them.
  void expect_table_unchanged();
  // In autocommit the case fails with its message and leaves "t" unchanged.
  void check_autocommit_failure(const StatementHandlers& cancelling);
  // Inside BEGIN the case fails, and COMMIT is refused without writing any of it.
  void check_refused_commit(const StatementHandlers& cancelling);

  std::vector<std::string> before_;
};

}  // namespace keldorn::sql::testing
