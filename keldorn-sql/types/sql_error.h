// The one error type of the SQL engine. A value is a kind plus that kind's fields and
// prints through the kind's fixed message template. The Storage kind carries the
// storage engine's error unchanged. Kinds without fields allocate nothing; the fields
// of the others sit in one shared immutable block, so errors copy cheaply and keep
// std::expected results small.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-base/storage_error.h"

namespace keldorn::sql {

// The ordinals are fixed: they are part of how the kinds are reported.
enum class SqlErrorKind : std::uint8_t {
  Parse = 0,
  Plan = 1,
  TableNotFound = 2,
  TableAlreadyExists = 3,
  ColumnNotFound = 4,
  DuplicateKey = 5,
  NotNullViolation = 6,
  TypeMismatch = 7,
  PrimaryKeyRequired = 8,
  DuplicateColumn = 9,
  RowTooLarge = 10,
  KeyTooLarge = 11,
  Unsupported = 12,
  InvalidValue = 13,
  DivisionByZero = 14,
  IntegerOverflow = 15,
  AmbiguousColumn = 16,
  IndexNotFound = 17,
  IndexAlreadyExists = 18,
  UniqueViolation = 19,
  CheckViolation = 20,
  ForeignKeyViolation = 21,
  TransactionAlreadyActive = 22,
  NoActiveTransaction = 23,
  SavepointNotFound = 24,
  SubqueryMultipleColumns = 25,
  SubqueryMultipleRows = 26,
  QueryReturnedNoRows = 27,
  ParameterCountMismatch = 28,
  CompoundColumnCountMismatch = 29,
  CteColumnAliasMismatch = 30,
  DuplicateCteName = 31,
  RecursiveCteNoUnion = 32,
  RecursiveCteMaxIterations = 33,
  WindowFunctionRequiresOrderBy = 34,
  ViewNotFound = 35,
  ViewAlreadyExists = 36,
  CannotModifyView = 37,
  CircularViewReference = 38,
  Storage = 39,
  InvalidDateLiteral = 40,
  InvalidTimeLiteral = 41,
  InvalidTimestampLiteral = 42,
  InvalidIntervalLiteral = 43,
  InvalidExtractField = 44,
  InvalidDateTruncUnit = 45,
  TimeZoneUnsupported = 46,
  InvalidTimezone = 47,
  CannotInsertIntoGeneratedColumn = 48,
  CannotUpdateGeneratedColumn = 49,
  GeneratedColumnReference = 50,
};

inline constexpr std::size_t kSqlErrorKindCount = 51;

// The kind's name as written in code, e.g. "TypeMismatch".
std::string_view sql_error_kind_name(SqlErrorKind kind);

class SqlError {
 public:
  static SqlError parse(std::string message);
  static SqlError plan(std::string message);
  static SqlError table_not_found(std::string table_name);
  static SqlError table_already_exists(std::string table_name);
  static SqlError column_not_found(std::string column_name);
  static SqlError duplicate_key() { return SqlError(SqlErrorKind::DuplicateKey); }
  static SqlError not_null_violation(std::string column_name);
  static SqlError type_mismatch(std::string expected, std::string got);
  static SqlError primary_key_required() { return SqlError(SqlErrorKind::PrimaryKeyRequired); }
  static SqlError duplicate_column(std::string column_name);
  static SqlError row_too_large(std::uint64_t size, std::uint64_t max);
  static SqlError key_too_large(std::uint64_t size, std::uint64_t max);
  static SqlError unsupported(std::string message);
  static SqlError invalid_value(std::string message);
  static SqlError division_by_zero() { return SqlError(SqlErrorKind::DivisionByZero); }
  static SqlError integer_overflow() { return SqlError(SqlErrorKind::IntegerOverflow); }
  static SqlError ambiguous_column(std::string column_name);
  static SqlError index_not_found(std::string index_name);
  static SqlError index_already_exists(std::string index_name);
  static SqlError unique_violation(std::string index_name);
  static SqlError check_violation(std::string constraint_text);
  static SqlError foreign_key_violation(std::string message);
  static SqlError transaction_already_active() {
    return SqlError(SqlErrorKind::TransactionAlreadyActive);
  }
  static SqlError no_active_transaction() { return SqlError(SqlErrorKind::NoActiveTransaction); }
  static SqlError savepoint_not_found(std::string savepoint_name);
  static SqlError subquery_multiple_columns() {
    return SqlError(SqlErrorKind::SubqueryMultipleColumns);
  }
  static SqlError subquery_multiple_rows() { return SqlError(SqlErrorKind::SubqueryMultipleRows); }
  static SqlError query_returned_no_rows() { return SqlError(SqlErrorKind::QueryReturnedNoRows); }
  static SqlError parameter_count_mismatch(std::uint64_t expected, std::uint64_t got);
  static SqlError compound_column_count_mismatch(std::uint64_t left, std::uint64_t right);
  static SqlError cte_column_alias_mismatch(std::string name, std::uint64_t expected,
                                            std::uint64_t got);
  static SqlError duplicate_cte_name(std::string cte_name);
  static SqlError recursive_cte_no_union(std::string cte_name);
  static SqlError recursive_cte_max_iterations(std::string name, std::uint64_t limit);
  static SqlError window_function_requires_order_by(std::string function_name);
  static SqlError view_not_found(std::string view_name);
  static SqlError view_already_exists(std::string view_name);
  static SqlError cannot_modify_view(std::string view_name);
  static SqlError circular_view_reference(std::string view_name);
  static SqlError storage(StorageError error);
  static SqlError invalid_date_literal(std::string message);
  static SqlError invalid_time_literal(std::string message);
  static SqlError invalid_timestamp_literal(std::string message);
  static SqlError invalid_interval_literal(std::string message);
  static SqlError invalid_extract_field(std::string field_name);
  static SqlError invalid_date_trunc_unit(std::string unit_name);
  static SqlError time_zone_unsupported(std::string message);
  static SqlError invalid_timezone(std::string zone_text);
  static SqlError cannot_insert_into_generated_column(std::string column_name);
  static SqlError cannot_update_generated_column(std::string column_name);
  static SqlError generated_column_reference(std::string column_name);

  SqlErrorKind kind() const { return kind_; }

  // The display text, e.g. "type mismatch: expected INTEGER, got TEXT".
  std::string message() const;

  // Field accessors; each is meaningful only for the kinds that carry the field and
  // returns zero or empty otherwise.
  // The one text of the text kinds (message, name, constraint text, zone text), the
  // expected type of TypeMismatch and the CTE name of the CTE kinds.
  const std::string& text() const;
  // The found type of TypeMismatch.
  const std::string& other_text() const;
  // size of RowTooLarge/KeyTooLarge, expected of ParameterCountMismatch and
  // CteColumnAliasMismatch, left of CompoundColumnCountMismatch, the iteration
  // limit of RecursiveCteMaxIterations.
  std::uint64_t first_number() const;
  // max, got, right respectively.
  std::uint64_t second_number() const;
  // The wrapped error of the Storage kind; null for other kinds.
  const StorageError* storage_error() const;

 private:
  struct Detail {
    std::string text;
    std::string text2;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::optional<StorageError> storage;
  };

  explicit SqlError(SqlErrorKind kind) : kind_(kind) {}
  SqlError(SqlErrorKind kind, Detail detail);
  static SqlError with_text(SqlErrorKind kind, std::string text);

  SqlErrorKind kind_;
  std::shared_ptr<const Detail> detail_;
};

template <typename T>
using SqlResult = std::expected<T, SqlError>;

}  // namespace keldorn::sql

template <>
struct fmt::formatter<keldorn::sql::SqlError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::sql::SqlError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
