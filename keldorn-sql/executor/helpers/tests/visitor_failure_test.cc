/*
 * Runs one table of cases through VisitorFailure and compares the text of the error it hands back.
 * Each case replays a walk's two steps in order: the visitor may first keep an error through fail,
 * then error_of translates the error the walk returned. The cases cover both sources of failure,
 * alone and together, and a visitor failure with nothing kept.
 */
#include "keldorn-sql/executor/helpers/visitor_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keldorn::sql {
namespace {

// What a visitor kept, how the walk failed, and the error the walk must end with.
struct FailureCase {
  const char* name;
  // Empty means fail is never called, so error_of finds no kept error.
  std::optional<SqlError> kept;
  txn::VisitError walk;
  std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a case by its name
// instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class VisitorFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VisitorFailureTest, AFailedWalkEndsWithTheErrorThatStoppedIt) {
  const FailureCase& c = GetParam();
  VisitorFailure failure;
  if (c.kept) {
    txn::VisitorAnswer<bool> answer = failure.fail(*c.kept);
    EXPECT_FALSE(answer.has_value());
  }
  EXPECT_EQ(failure.error_of(c.walk).message(), c.message);
}

std::vector<FailureCase> failure_cases() {
  const SqlError overflow = SqlError::integer_overflow();
  // Serves two cases: kept by the visitor, or raised by the storage layer and wrapped by error_of,
  // an interruption must read the same.
  const SqlError cancelled = SqlError::storage(StorageError::interrupted());
  return {
      {"TheVisitorsOwnError", overflow, txn::VisitError::visitor_failed(), overflow.message()},
      {"ACancellationTheVisitorSaw", cancelled, txn::VisitError::visitor_failed(),
       cancelled.message()},
      // The storage layer stopped the walk after the visitor had kept an error.
      {"TheStorageLayersErrorOverAKeptOne", overflow, StorageError::database_corrupted(),
       SqlError::storage(StorageError::database_corrupted()).message()},
      {"TheStorageLayersErrorAlone", std::nullopt, StorageError::interrupted(),
       cancelled.message()},
      {"AVisitorThatKeptNothing", std::nullopt, txn::VisitError::visitor_failed(),
       SqlError::plan("row visit failed (internal error)").message()},
  };
}

// The case name becomes part of the test's name, so it must be unique and use only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Walks, VisitorFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql
