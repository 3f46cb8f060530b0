/*
 * Pins down the message and the stored fields of SqlError, with one table row for each kind. A row
 * builds an error through its factory function and gives the kind, the kind's name and the full
 * message expected. Row order matters, because the loop compares each enumerator's number with its
 * row index, and the row count must equal kSqlErrorKindCount. The other tests read the fields
 * behind the message: texts, numbers and the wrapped StorageError, whose pointer is null for a
 * kind that wraps none.
 */
#include "keldorn-sql/types/sql_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn::sql {
namespace {

// The kind is given apart from the error, so a factory that returns the wrong kind fails the
// comparison instead of agreeing with itself.
struct ErrorCase {
  SqlErrorKind kind;
  // Serves both as the expected kind name and as the label printed when a check on the row fails.
  std::string name;
  SqlError error;
  // Compared as a whole, so quotes, capitals and punctuation count: a missing table has its name
  // in quotes, while a duplicate column stands bare after a colon.
  std::string message;
};

TEST(SqlError, EveryKindPrintsItsTemplate) {
  // Rows follow the numeric order of the enumerators, so a new kind goes in at its own position,
  // not simply at the end. Rows with two numbers use different ones, so that swapped arguments
  // change the text: row_too_large(7, 9) must say size 7 and limit 9. The Storage row joins two
  // templates: StorageError gives "table not found: t" and SqlError puts "storage error: " before
  // it, while SqlError's own TableNotFound message quotes the name.
  const std::vector<ErrorCase> cases = {
      {SqlErrorKind::Parse, "Parse", SqlError::parse("x1"), "parse error: x1"},
      {SqlErrorKind::Plan, "Plan", SqlError::plan("x1"), "plan error: x1"},
      {SqlErrorKind::TableNotFound, "TableNotFound", SqlError::table_not_found("x1"),
       "table 'x1' not found"},
      {SqlErrorKind::TableAlreadyExists, "TableAlreadyExists", SqlError::table_already_exists("x1"),
       "table 'x1' already exists"},
      {SqlErrorKind::ColumnNotFound, "ColumnNotFound", SqlError::column_not_found("x1"),
       "column 'x1' not found"},
      {SqlErrorKind::DuplicateKey, "DuplicateKey", SqlError::duplicate_key(),
       "duplicate primary key"},
      {SqlErrorKind::NotNullViolation, "NotNullViolation", SqlError::not_null_violation("x1"),
       "NOT NULL constraint failed: x1"},
      {SqlErrorKind::TypeMismatch, "TypeMismatch", SqlError::type_mismatch("INTEGER", "TEXT"),
       "type mismatch: expected INTEGER, got TEXT"},
      {SqlErrorKind::PrimaryKeyRequired, "PrimaryKeyRequired", SqlError::primary_key_required(),
       "primary key required"},
      {SqlErrorKind::DuplicateColumn, "DuplicateColumn", SqlError::duplicate_column("x1"),
       "duplicate column: x1"},
      {SqlErrorKind::RowTooLarge, "RowTooLarge", SqlError::row_too_large(7, 9),
       "row too large: encoded size 7 exceeds limit 9"},
      {SqlErrorKind::KeyTooLarge, "KeyTooLarge", SqlError::key_too_large(7, 9),
       "key too large: encoded size 7 exceeds limit 9"},
      {SqlErrorKind::Unsupported, "Unsupported", SqlError::unsupported("x1"), "unsupported: x1"},
      {SqlErrorKind::InvalidValue, "InvalidValue", SqlError::invalid_value("x1"),
       "invalid value: x1"},
      {SqlErrorKind::DivisionByZero, "DivisionByZero", SqlError::division_by_zero(),
       "division by zero"},
      {SqlErrorKind::IntegerOverflow, "IntegerOverflow", SqlError::integer_overflow(),
       "integer overflow"},
      {SqlErrorKind::AmbiguousColumn, "AmbiguousColumn", SqlError::ambiguous_column("x1"),
       "column 'x1' is ambiguous"},
      {SqlErrorKind::IndexNotFound, "IndexNotFound", SqlError::index_not_found("x1"),
       "index 'x1' not found"},
      {SqlErrorKind::IndexAlreadyExists, "IndexAlreadyExists", SqlError::index_already_exists("x1"),
       "index 'x1' already exists"},
      {SqlErrorKind::UniqueViolation, "UniqueViolation", SqlError::unique_violation("x1"),
       "unique constraint violated on index 'x1'"},
      {SqlErrorKind::CheckViolation, "CheckViolation", SqlError::check_violation("x1"),
       "CHECK constraint failed: x1"},
      {SqlErrorKind::ForeignKeyViolation, "ForeignKeyViolation",
       SqlError::foreign_key_violation("x1"), "FOREIGN KEY constraint violated: x1"},
      {SqlErrorKind::TransactionAlreadyActive, "TransactionAlreadyActive",
       SqlError::transaction_already_active(), "transaction already active"},
      {SqlErrorKind::NoActiveTransaction, "NoActiveTransaction", SqlError::no_active_transaction(),
       "no active transaction"},
      {SqlErrorKind::SavepointNotFound, "SavepointNotFound", SqlError::savepoint_not_found("x1"),
       "savepoint 'x1' does not exist"},
      {SqlErrorKind::SubqueryMultipleColumns, "SubqueryMultipleColumns",
       SqlError::subquery_multiple_columns(), "subquery must return exactly one column"},
      {SqlErrorKind::SubqueryMultipleRows, "SubqueryMultipleRows",
       SqlError::subquery_multiple_rows(), "scalar subquery returned more than one row"},
      {SqlErrorKind::QueryReturnedNoRows, "QueryReturnedNoRows", SqlError::query_returned_no_rows(),
       "query returned no rows"},
      {SqlErrorKind::ParameterCountMismatch, "ParameterCountMismatch",
       SqlError::parameter_count_mismatch(7, 9), "parameter count mismatch: expected 7, got 9"},
      {SqlErrorKind::CompoundColumnCountMismatch, "CompoundColumnCountMismatch",
       SqlError::compound_column_count_mismatch(7, 9),
       "compound column count mismatch: left has 7, right has 9"},
      {SqlErrorKind::CteColumnAliasMismatch, "CteColumnAliasMismatch",
       SqlError::cte_column_alias_mismatch("t", 2, 3),
       "CTE 't' column alias count mismatch: expected 2, got 3"},
      {SqlErrorKind::DuplicateCteName, "DuplicateCteName", SqlError::duplicate_cte_name("x1"),
       "duplicate CTE name: 'x1'"},
      {SqlErrorKind::RecursiveCteNoUnion, "RecursiveCteNoUnion",
       SqlError::recursive_cte_no_union("x1"), "recursive CTE 'x1' requires UNION or UNION ALL"},
      {SqlErrorKind::RecursiveCteMaxIterations, "RecursiveCteMaxIterations",
       SqlError::recursive_cte_max_iterations("r", 100),
       "recursive CTE 'r' exceeded maximum iterations (100)"},
      {SqlErrorKind::WindowFunctionRequiresOrderBy, "WindowFunctionRequiresOrderBy",
       SqlError::window_function_requires_order_by("x1"), "window function 'x1' requires ORDER BY"},
      {SqlErrorKind::ViewNotFound, "ViewNotFound", SqlError::view_not_found("x1"),
       "view 'x1' not found"},
      {SqlErrorKind::ViewAlreadyExists, "ViewAlreadyExists", SqlError::view_already_exists("x1"),
       "view 'x1' already exists"},
      {SqlErrorKind::CannotModifyView, "CannotModifyView", SqlError::cannot_modify_view("x1"),
       "cannot modify view 'x1'"},
      {SqlErrorKind::CircularViewReference, "CircularViewReference",
       SqlError::circular_view_reference("x1"),
       "circular or too deeply nested view reference: 'x1'"},
      {SqlErrorKind::Storage, "Storage", SqlError::storage(StorageError::table_not_found("t")),
       "storage error: table not found: t"},
      {SqlErrorKind::InvalidDateLiteral, "InvalidDateLiteral", SqlError::invalid_date_literal("x1"),
       "invalid DATE literal: x1"},
      {SqlErrorKind::InvalidTimeLiteral, "InvalidTimeLiteral", SqlError::invalid_time_literal("x1"),
       "invalid TIME literal: x1"},
      {SqlErrorKind::InvalidTimestampLiteral, "InvalidTimestampLiteral",
       SqlError::invalid_timestamp_literal("x1"), "invalid TIMESTAMP literal: x1"},
      {SqlErrorKind::InvalidIntervalLiteral, "InvalidIntervalLiteral",
       SqlError::invalid_interval_literal("x1"), "invalid INTERVAL literal: x1"},
      {SqlErrorKind::InvalidExtractField, "InvalidExtractField",
       SqlError::invalid_extract_field("x1"), "invalid EXTRACT field: x1"},
      {SqlErrorKind::InvalidDateTruncUnit, "InvalidDateTruncUnit",
       SqlError::invalid_date_trunc_unit("x1"), "invalid DATE_TRUNC unit: x1"},
      {SqlErrorKind::TimeZoneUnsupported, "TimeZoneUnsupported",
       SqlError::time_zone_unsupported("x1"), "time zone not supported: x1"},
      {SqlErrorKind::InvalidTimezone, "InvalidTimezone", SqlError::invalid_timezone("x1"),
       "invalid timezone: x1"},
      {SqlErrorKind::CannotInsertIntoGeneratedColumn, "CannotInsertIntoGeneratedColumn",
       SqlError::cannot_insert_into_generated_column("x1"),
       "cannot insert into generated column 'x1'"},
      {SqlErrorKind::CannotUpdateGeneratedColumn, "CannotUpdateGeneratedColumn",
       SqlError::cannot_update_generated_column("x1"), "cannot update generated column 'x1'"},
      {SqlErrorKind::GeneratedColumnReference, "GeneratedColumnReference",
       SqlError::generated_column_reference("x1"),
       "GENERATED column 'x1' cannot reference another generated column"},
  };
  // A kind added at the end of the enum without a row would pass the checks in the loop, since the
  // earlier rows still match their indices; the count is what shows it. The assertion ends the
  // test before the loop, whose index comparisons tell little once rows are missing.
  ASSERT_EQ(cases.size(), kSqlErrorKindCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Index 0 must be Parse, index 1 Plan, and so on. A row out of place fails here with its name,
    // and a kind listed twice can match only one of its two indices.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << c.name;
    EXPECT_EQ(c.error.kind(), c.kind) << c.name;
    EXPECT_EQ(sql_error_kind_name(c.kind), c.name);
    EXPECT_EQ(c.error.message(), c.message) << c.name;
    // Formatting through fmt must give the same text as message(), with nothing added around it.
    EXPECT_EQ(fmt::format("{}", c.error), c.message) << c.name;
  }
}

TEST(SqlError, FieldsAreKeptAndCopiesShareThem) {
  SqlError e = SqlError::cte_column_alias_mismatch("t", 2, 3);
  EXPECT_EQ(e.message(), "CTE 't' column alias count mismatch: expected 2, got 3");
  // The fields are read from the copy, not from e, so they must come through copying: "t" as the
  // text, 2 as the first number and 3 as the second.
  SqlError copy = e;
  EXPECT_EQ(copy.text(), "t");
  EXPECT_EQ(copy.first_number(), 2u);
  EXPECT_EQ(copy.second_number(), 3u);
  // A kind that wraps no storage error answers with a null pointer, so a caller has to test it
  // before dereferencing.
  EXPECT_EQ(copy.storage_error(), nullptr);

  // text() gives the expected type and other_text() the one received, in the order of the
  // factory's arguments.
  SqlError mismatch = SqlError::type_mismatch("INTEGER", "TEXT");
  EXPECT_EQ(mismatch.text(), "INTEGER");
  EXPECT_EQ(mismatch.other_text(), "TEXT");
  EXPECT_EQ(SqlError::division_by_zero().text(), "");
}

TEST(SqlError, StorageKindWrapsTheStorageErrorUnchanged) {
  SqlError e = SqlError::storage(StorageError::interrupted());
  // An assertion rather than an expectation, because the next line dereferences the pointer.
  ASSERT_NE(e.storage_error(), nullptr);
  EXPECT_EQ(e.storage_error()->kind(), StorageErrorKind::Interrupted);
  // The prefix comes from SqlError; the rest is the message of the wrapped error.
  EXPECT_EQ(e.message(), "storage error: the operation was cancelled");
}

}  // namespace
}  // namespace keldorn::sql
