/*
 * Builds SQL errors and turns them into display text. Each factory defined here fills a Detail
 * with its kind's fields and hands it to the private constructor, in most cases through with_text;
 * the accessors read the fields back, and message() puts them into the template chosen by kind.
 * The Detail slots are generic, so the meaning of text, text2, a and b depends on the kind, and a
 * factory must agree with its case in message() on which slot holds what. A new kind needs an
 * enumerator, a raised count, a name in the table and a case in message().
 */
#include "keldorn-sql/types/sql_error.h"

#include <array>
#include <utility>

namespace keldorn::sql {

namespace {

// Indexed by the enum's ordinal, so the order must follow SqlErrorKind exactly: TypeMismatch is 7
// and its name is the eighth entry. The array length comes from kSqlErrorKindCount. A name too
// many does not compile, but a name too few compiles and leaves an empty string at the end, and a
// swapped pair goes unnoticed by the compiler.
constexpr std::array<std::string_view, kSqlErrorKindCount> kKindNames = {
    "Parse",
    "Plan",
    "TableNotFound",
    "TableAlreadyExists",
    "ColumnNotFound",
    "DuplicateKey",
    "NotNullViolation",
    "TypeMismatch",
    "PrimaryKeyRequired",
    "DuplicateColumn",
    "RowTooLarge",
    "KeyTooLarge",
    "Unsupported",
    "InvalidValue",
    "DivisionByZero",
    "IntegerOverflow",
    "AmbiguousColumn",
    "IndexNotFound",
    "IndexAlreadyExists",
    "UniqueViolation",
    "CheckViolation",
    "ForeignKeyViolation",
    "TransactionAlreadyActive",
    "NoActiveTransaction",
    "SavepointNotFound",
    "SubqueryMultipleColumns",
    "SubqueryMultipleRows",
    "QueryReturnedNoRows",
    "ParameterCountMismatch",
    "CompoundColumnCountMismatch",
    "CteColumnAliasMismatch",
    "DuplicateCteName",
    "RecursiveCteNoUnion",
    "RecursiveCteMaxIterations",
    "WindowFunctionRequiresOrderBy",
    "ViewNotFound",
    "ViewAlreadyExists",
    "CannotModifyView",
    "CircularViewReference",
    "Storage",
    "InvalidDateLiteral",
    "InvalidTimeLiteral",
    "InvalidTimestampLiteral",
    "InvalidIntervalLiteral",
    "InvalidExtractField",
    "InvalidDateTruncUnit",
    "TimeZoneUnsupported",
    "InvalidTimezone",
    "CannotInsertIntoGeneratedColumn",
    "CannotUpdateGeneratedColumn",
    "GeneratedColumnReference"};

// text() and other_text() return references, so they need a string that outlives the call when an
// error has no Detail block.
const std::string kEmpty;

}  // namespace

// The range check covers a kind cast from a number that has no enumerator: 50 gives
// "GeneratedColumnReference", 51 gives "Unknown" instead of a read past the table.
std::string_view sql_error_kind_name(SqlErrorKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("Unknown");
}

// The Detail is moved into a block that copies of the error then share. The block is const, so no
// copy can change what another one reports.
SqlError::SqlError(SqlErrorKind kind, Detail detail)
    : kind_(kind), detail_(std::make_shared<const Detail>(std::move(detail))) {}

// Sets only the first text slot. The others keep their defaults, so on such an error other_text()
// is empty, both numbers are 0 and storage_error() is null.
SqlError SqlError::with_text(SqlErrorKind kind, std::string text) {
  Detail d;
  d.text = std::move(text);
  return SqlError(kind, std::move(d));
}

// Takes the bare reason: message() puts "parse error: " in front, so a text that already starts
// with the prefix would show it twice. The same holds for the other factories whose template
// begins with a fixed prefix.
SqlError SqlError::parse(std::string message) {
  return with_text(SqlErrorKind::Parse, std::move(message));
}

SqlError SqlError::plan(std::string message) {
  return with_text(SqlErrorKind::Plan, std::move(message));
}

// The name is stored without quotes, since the template adds them. Callers that read text()
// therefore get the plain name back.
SqlError SqlError::table_not_found(std::string table_name) {
  return with_text(SqlErrorKind::TableNotFound, std::move(table_name));
}

SqlError SqlError::table_already_exists(std::string table_name) {
  return with_text(SqlErrorKind::TableAlreadyExists, std::move(table_name));
}

SqlError SqlError::column_not_found(std::string column_name) {
  return with_text(SqlErrorKind::ColumnNotFound, std::move(column_name));
}

SqlError SqlError::not_null_violation(std::string column_name) {
  return with_text(SqlErrorKind::NotNullViolation, std::move(column_name));
}

// Both arguments are strings, so the compiler cannot catch a swap: the expected type goes first
// and is read back by text(), the found type goes second and is read back by other_text().
SqlError SqlError::type_mismatch(std::string expected, std::string got) {
  Detail d;
  d.text = std::move(expected);
  d.text2 = std::move(got);
  return SqlError(SqlErrorKind::TypeMismatch, std::move(d));
}

SqlError SqlError::duplicate_column(std::string column_name) {
  return with_text(SqlErrorKind::DuplicateColumn, std::move(column_name));
}

// The actual size goes into the first slot and the limit into the second. row_too_large(9000,
// 8000) prints "row too large: encoded size 9000 exceeds limit 8000". The two are not compared
// here; the caller has already decided that the limit is exceeded.
SqlError SqlError::row_too_large(std::uint64_t size, std::uint64_t max) {
  Detail d;
  d.a = size;
  d.b = max;
  return SqlError(SqlErrorKind::RowTooLarge, std::move(d));
}

SqlError SqlError::key_too_large(std::uint64_t size, std::uint64_t max) {
  Detail d;
  d.a = size;
  d.b = max;
  return SqlError(SqlErrorKind::KeyTooLarge, std::move(d));
}

SqlError SqlError::unsupported(std::string message) {
  return with_text(SqlErrorKind::Unsupported, std::move(message));
}

SqlError SqlError::invalid_value(std::string message) {
  return with_text(SqlErrorKind::InvalidValue, std::move(message));
}

SqlError SqlError::ambiguous_column(std::string column_name) {
  return with_text(SqlErrorKind::AmbiguousColumn, std::move(column_name));
}

SqlError SqlError::index_not_found(std::string index_name) {
  return with_text(SqlErrorKind::IndexNotFound, std::move(index_name));
}

SqlError SqlError::index_already_exists(std::string index_name) {
  return with_text(SqlErrorKind::IndexAlreadyExists, std::move(index_name));
}

// Expects the name of the index, not of the column, because the template says "violated on index".
SqlError SqlError::unique_violation(std::string index_name) {
  return with_text(SqlErrorKind::UniqueViolation, std::move(index_name));
}

SqlError SqlError::check_violation(std::string constraint_text) {
  return with_text(SqlErrorKind::CheckViolation, std::move(constraint_text));
}

SqlError SqlError::foreign_key_violation(std::string message) {
  return with_text(SqlErrorKind::ForeignKeyViolation, std::move(message));
}

SqlError SqlError::savepoint_not_found(std::string savepoint_name) {
  return with_text(SqlErrorKind::SavepointNotFound, std::move(savepoint_name));
}

// Expected comes before got, matching the order in which the template prints them; both have the
// same type, so swapped arguments compile and only the text is wrong.
SqlError SqlError::parameter_count_mismatch(std::uint64_t expected, std::uint64_t got) {
  Detail d;
  d.a = expected;
  d.b = got;
  return SqlError(SqlErrorKind::ParameterCountMismatch, std::move(d));
}

SqlError SqlError::compound_column_count_mismatch(std::uint64_t left, std::uint64_t right) {
  Detail d;
  d.a = left;
  d.b = right;
  return SqlError(SqlErrorKind::CompoundColumnCountMismatch, std::move(d));
}

// Fills three slots: the CTE name as text, then the two counts. For a CTE c with expected 2 and
// got 3 the text is "CTE 'c' column alias count mismatch: expected 2, got 3".
SqlError SqlError::cte_column_alias_mismatch(std::string name, std::uint64_t expected,
                                             std::uint64_t got) {
  Detail d;
  d.text = std::move(name);
  d.a = expected;
  d.b = got;
  return SqlError(SqlErrorKind::CteColumnAliasMismatch, std::move(d));
}

SqlError SqlError::duplicate_cte_name(std::string cte_name) {
  return with_text(SqlErrorKind::DuplicateCteName, std::move(cte_name));
}

SqlError SqlError::recursive_cte_no_union(std::string cte_name) {
  return with_text(SqlErrorKind::RecursiveCteNoUnion, std::move(cte_name));
}

// The limit sits in the first number slot, and the second stays 0 because this kind has no second
// number.
SqlError SqlError::recursive_cte_max_iterations(std::string name, std::uint64_t limit) {
  Detail d;
  d.text = std::move(name);
  d.a = limit;
  return SqlError(SqlErrorKind::RecursiveCteMaxIterations, std::move(d));
}

SqlError SqlError::window_function_requires_order_by(std::string function_name) {
  return with_text(SqlErrorKind::WindowFunctionRequiresOrderBy, std::move(function_name));
}

SqlError SqlError::view_not_found(std::string view_name) {
  return with_text(SqlErrorKind::ViewNotFound, std::move(view_name));
}

SqlError SqlError::view_already_exists(std::string view_name) {
  return with_text(SqlErrorKind::ViewAlreadyExists, std::move(view_name));
}

SqlError SqlError::cannot_modify_view(std::string view_name) {
  return with_text(SqlErrorKind::CannotModifyView, std::move(view_name));
}

SqlError SqlError::circular_view_reference(std::string view_name) {
  return with_text(SqlErrorKind::CircularViewReference, std::move(view_name));
}

// The storage error is moved in whole, not flattened to text, so callers can still inspect it
// through storage_error(). This is the one factory that fills the optional, which is why that
// accessor gives null for other kinds.
SqlError SqlError::storage(StorageError error) {
  Detail d;
  d.storage.emplace(std::move(error));
  return SqlError(SqlErrorKind::Storage, std::move(d));
}

SqlError SqlError::invalid_date_literal(std::string message) {
  return with_text(SqlErrorKind::InvalidDateLiteral, std::move(message));
}

SqlError SqlError::invalid_time_literal(std::string message) {
  return with_text(SqlErrorKind::InvalidTimeLiteral, std::move(message));
}

SqlError SqlError::invalid_timestamp_literal(std::string message) {
  return with_text(SqlErrorKind::InvalidTimestampLiteral, std::move(message));
}

SqlError SqlError::invalid_interval_literal(std::string message) {
  return with_text(SqlErrorKind::InvalidIntervalLiteral, std::move(message));
}

SqlError SqlError::invalid_extract_field(std::string field_name) {
  return with_text(SqlErrorKind::InvalidExtractField, std::move(field_name));
}

SqlError SqlError::invalid_date_trunc_unit(std::string unit_name) {
  return with_text(SqlErrorKind::InvalidDateTruncUnit, std::move(unit_name));
}

// Takes an explanation of what is not supported, whereas invalid_timezone below takes the zone
// text itself.
SqlError SqlError::time_zone_unsupported(std::string message) {
  return with_text(SqlErrorKind::TimeZoneUnsupported, std::move(message));
}

SqlError SqlError::invalid_timezone(std::string zone_text) {
  return with_text(SqlErrorKind::InvalidTimezone, std::move(zone_text));
}

SqlError SqlError::cannot_insert_into_generated_column(std::string column_name) {
  return with_text(SqlErrorKind::CannotInsertIntoGeneratedColumn, std::move(column_name));
}

SqlError SqlError::cannot_update_generated_column(std::string column_name) {
  return with_text(SqlErrorKind::CannotUpdateGeneratedColumn, std::move(column_name));
}

SqlError SqlError::generated_column_reference(std::string column_name) {
  return with_text(SqlErrorKind::GeneratedColumnReference, std::move(column_name));
}

// The block is absent for kinds without fields and also after an error has been moved from, so the
// null check is needed in each accessor. The reference points into the shared block and stays
// valid only while some error sharing that block exists; copy the string to keep it longer.
const std::string& SqlError::text() const {
  return detail_ ? detail_->text : kEmpty;
}
const std::string& SqlError::other_text() const {
  return detail_ ? detail_->text2 : kEmpty;
}
// A 0 can mean a stored zero, a kind without this field or no block at all, so look at kind()
// before relying on the number.
std::uint64_t SqlError::first_number() const {
  return detail_ ? detail_->a : 0;
}
std::uint64_t SqlError::second_number() const {
  return detail_ ? detail_->b : 0;
}
// Two checks in order: there must be a block, and its optional must be filled. The pointer leads
// into the shared block, is not owned by the caller and lives no longer than the last error that
// shares it.
const StorageError* SqlError::storage_error() const {
  return detail_ && detail_->storage ? &*detail_->storage : nullptr;
}

// Formats anew on each call and stores nothing. The switch has no default on purpose of coverage:
// compilers that warn about unhandled enumerators can then point to a kind added without a case.
// Kinds without fields return a fixed string and never touch the accessors.
std::string SqlError::message() const {
  switch (kind_) {
    case SqlErrorKind::Parse:
      return fmt::format("parse error: {}", text());
    case SqlErrorKind::Plan:
      return fmt::format("plan error: {}", text());
    case SqlErrorKind::TableNotFound:
      return fmt::format("table '{}' not found", text());
    case SqlErrorKind::TableAlreadyExists:
      return fmt::format("table '{}' already exists", text());
    case SqlErrorKind::ColumnNotFound:
      return fmt::format("column '{}' not found", text());
    case SqlErrorKind::DuplicateKey:
      return "duplicate primary key";
    case SqlErrorKind::NotNullViolation:
      return fmt::format("NOT NULL constraint failed: {}", text());
    case SqlErrorKind::TypeMismatch:
      return fmt::format("type mismatch: expected {}, got {}", text(), other_text());
    case SqlErrorKind::PrimaryKeyRequired:
      return "primary key required";
    case SqlErrorKind::DuplicateColumn:
      return fmt::format("duplicate column: {}", text());
    // This case and KeyTooLarge read the same two slots and differ only in the leading word, so a
    // change to one template usually belongs in the other too.
    case SqlErrorKind::RowTooLarge:
      return fmt::format("row too large: encoded size {} exceeds limit {}", first_number(),
                         second_number());
    case SqlErrorKind::KeyTooLarge:
      return fmt::format("key too large: encoded size {} exceeds limit {}", first_number(),
                         second_number());
    case SqlErrorKind::Unsupported:
      return fmt::format("unsupported: {}", text());
    case SqlErrorKind::InvalidValue:
      return fmt::format("invalid value: {}", text());
    case SqlErrorKind::DivisionByZero:
      return "division by zero";
    case SqlErrorKind::IntegerOverflow:
      return "integer overflow";
    case SqlErrorKind::AmbiguousColumn:
      return fmt::format("column '{}' is ambiguous", text());
    case SqlErrorKind::IndexNotFound:
      return fmt::format("index '{}' not found", text());
    case SqlErrorKind::IndexAlreadyExists:
      return fmt::format("index '{}' already exists", text());
    case SqlErrorKind::UniqueViolation:
      return fmt::format("unique constraint violated on index '{}'", text());
    case SqlErrorKind::CheckViolation:
      return fmt::format("CHECK constraint failed: {}", text());
    case SqlErrorKind::ForeignKeyViolation:
      return fmt::format("FOREIGN KEY constraint violated: {}", text());
    case SqlErrorKind::TransactionAlreadyActive:
      return "transaction already active";
    case SqlErrorKind::NoActiveTransaction:
      return "no active transaction";
    case SqlErrorKind::SavepointNotFound:
      return fmt::format("savepoint '{}' does not exist", text());
    case SqlErrorKind::SubqueryMultipleColumns:
      return "subquery must return exactly one column";
    case SqlErrorKind::SubqueryMultipleRows:
      return "scalar subquery returned more than one row";
    case SqlErrorKind::QueryReturnedNoRows:
      return "query returned no rows";
    case SqlErrorKind::ParameterCountMismatch:
      return fmt::format("parameter count mismatch: expected {}, got {}", first_number(),
                         second_number());
    // Here the two numbers are the column counts of the left and right side, so neither is treated
    // as the expected one.
    case SqlErrorKind::CompoundColumnCountMismatch:
      return fmt::format("compound column count mismatch: left has {}, right has {}",
                         first_number(), second_number());
    case SqlErrorKind::CteColumnAliasMismatch:
      return fmt::format("CTE '{}' column alias count mismatch: expected {}, got {}", text(),
                         first_number(), second_number());
    case SqlErrorKind::DuplicateCteName:
      return fmt::format("duplicate CTE name: '{}'", text());
    case SqlErrorKind::RecursiveCteNoUnion:
      return fmt::format("recursive CTE '{}' requires UNION or UNION ALL", text());
    case SqlErrorKind::RecursiveCteMaxIterations:
      return fmt::format("recursive CTE '{}' exceeded maximum iterations ({})", text(),
                         first_number());
    case SqlErrorKind::WindowFunctionRequiresOrderBy:
      return fmt::format("window function '{}' requires ORDER BY", text());
    case SqlErrorKind::ViewNotFound:
      return fmt::format("view '{}' not found", text());
    case SqlErrorKind::ViewAlreadyExists:
      return fmt::format("view '{}' already exists", text());
    case SqlErrorKind::CannotModifyView:
      return fmt::format("cannot modify view '{}'", text());
    // One kind stands for both a cycle and nesting that is too deep; the wording names both
    // because the error does not record which of them occurred.
    case SqlErrorKind::CircularViewReference:
      return fmt::format("circular or too deeply nested view reference: '{}'", text());
    case SqlErrorKind::Storage:
      // The inner error is null if this error was moved from, since the move empties the pointer
      // but leaves the kind as Storage. The fixed text after the if then takes the place of the
      // inner message.
      if (const StorageError* inner = storage_error()) {
        return fmt::format("storage error: {}", inner->message());
      }
      return "storage error: (missing storage error)";
    case SqlErrorKind::InvalidDateLiteral:
      return fmt::format("invalid DATE literal: {}", text());
    case SqlErrorKind::InvalidTimeLiteral:
      return fmt::format("invalid TIME literal: {}", text());
    case SqlErrorKind::InvalidTimestampLiteral:
      return fmt::format("invalid TIMESTAMP literal: {}", text());
    case SqlErrorKind::InvalidIntervalLiteral:
      return fmt::format("invalid INTERVAL literal: {}", text());
    case SqlErrorKind::InvalidExtractField:
      return fmt::format("invalid EXTRACT field: {}", text());
    case SqlErrorKind::InvalidDateTruncUnit:
      return fmt::format("invalid DATE_TRUNC unit: {}", text());
    case SqlErrorKind::TimeZoneUnsupported:
      return fmt::format("time zone not supported: {}", text());
    case SqlErrorKind::InvalidTimezone:
      return fmt::format("invalid timezone: {}", text());
    case SqlErrorKind::CannotInsertIntoGeneratedColumn:
      return fmt::format("cannot insert into generated column '{}'", text());
    case SqlErrorKind::CannotUpdateGeneratedColumn:
      return fmt::format("cannot update generated column '{}'", text());
    case SqlErrorKind::GeneratedColumnReference:
      return fmt::format("GENERATED column '{}' cannot reference another generated column", text());
  }
  // Reached only when kind_ holds a number without a case above, such as one made by a cast: 60
  // prints "unknown SQL error kind 60 (internal error)". The cast to int is needed because fmt
  // does not format a scoped enum by itself.
  return fmt::format("unknown SQL error kind {} (internal error)", static_cast<int>(kind_));
}

}  // namespace keldorn::sql
