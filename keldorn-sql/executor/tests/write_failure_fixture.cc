#include "keldorn-sql/executor/tests/write_failure_fixture.h"

#include <memory>

namespace keldorn::sql::testing {

void raise_cancel(txn::WriteTxn& txn) {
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

}  // namespace keldorn::sql::testing
