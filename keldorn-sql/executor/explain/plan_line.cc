/*
 * Formats a chosen access path as one line of text, and supplies the row count and covering-index
 * answer that go with it. describe_scan_plan visits the plan with PlanDetail, whose text decides
 * between the SCAN and SEARCH wording. Primary-key details pass their values through
 * render_sql_literal, while index details show placeholders. The row count comes from the
 * context's reader, and the covering check runs the planner again on the SELECT.
 */
#include "keldorn-sql/executor/explain/plan_line.h"

#include <fmt/format.h>

#include <climits>
#include <cmath>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/datetime/datetime_text.h"
#include "keldorn-sql/executor/dml/plan_single_table_access.h"
#include "keldorn-sql/json/real_format.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// Only comparison operators have a spelling; any other operator shows as "?" instead of failing.
std::string_view operator_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Lt:
      return "<";
    case BinaryOperator::Gt:
      return ">";
    case BinaryOperator::LtEq:
      return "<=";
    case BinaryOperator::GtEq:
      return ">=";
    case BinaryOperator::Eq:
      return "=";
    case BinaryOperator::NotEq:
      return "!=";
    default:
      return "?";
  }
}

// A position past the table's columns gives "?" rather than an out-of-range read. The view
// otherwise points into the schema, which must outlive it.
std::string_view column_name(const TableSchema& table, std::size_t position) {
  return position < table.columns.size() ? std::string_view(table.columns[position].name)
                                         : std::string_view("?");
}

// The separator depends on the string being non-empty, so the caller has to start with an empty
// string and add the surrounding text afterwards.
void append_item(std::string& out, std::string_view item) {
  if (!out.empty()) out += ", ";
  out += item;
}

// "{} = {}" per leading primary-key column paired with a value.
std::string key_equalities(const TableSchema& table, const std::vector<Value>& values) {
  std::string items;
  // Stops at the shorter list, so a prefix with fewer values than the key has columns names only
  // the columns it fixes.
  const std::size_t n = std::min(values.size(), table.primary_key.size());
  for (std::size_t i = 0; i < n; ++i) {
    append_item(items, fmt::format("{} = {}", column_name(table, table.primary_key[i]),
                                   render_sql_literal(values[i])));
  }
  return items;
}

// Produces the "USING ..." part for each plan form. The empty string is reserved for a full scan,
// because describe_scan_plan takes an empty detail to mean SCAN; a new form that searches must
// return some text.
struct PlanDetail {
  const TableSchema& table;

  std::string operator()(const ScanPlan::FullScan&) const { return {}; }
  std::string operator()(const ScanPlan::PkLookup& p) const {
    return fmt::format("USING PRIMARY KEY ({})", key_equalities(table, p.key_values));
  }
  std::string operator()(const ScanPlan::PkPrefix& p) const {
    return fmt::format("USING PRIMARY KEY PREFIX ({})", key_equalities(table, p.prefix_values));
  }
  std::string operator()(const ScanPlan::PkRange& p) const {
    std::string items;
    // Range bounds are all shown against the first key column. With key id and bounds > 1 and <= 9
    // the result is "USING PRIMARY KEY RANGE (id > 1, id <= 9)".
    const std::string_view first = table.primary_key.empty()
                                       ? std::string_view("?")
                                       : column_name(table, table.primary_key[0]);
    for (const RangeBound& bound : p.bounds) {
      append_item(items, fmt::format("{} {} {}", first, operator_text(bound.op),
                                     render_sql_literal(bound.value)));
    }
    return fmt::format("USING PRIMARY KEY RANGE ({})", items);
  }
  std::string operator()(const ScanPlan::IndexScan& p) const {
    std::string items;
    // The first eq_count key columns are equalities, and any bounds apply to the column right
    // after them. Columns a, b, c with eq_count 2 and bounds > and < give "a = ?, b = ?, c > ?, c
    // < ?". Both size checks keep the index inside key_columns, which may be empty.
    for (std::size_t i = 0; i < p.eq_count && i < p.key_columns.size(); ++i) {
      append_item(items, fmt::format("{} = ?", column_name(table, p.key_columns[i])));
    }
    if (!p.range_bounds.empty() && p.eq_count < p.key_columns.size()) {
      const std::string_view next = column_name(table, p.key_columns[p.eq_count]);
      for (const RangeBound& bound : p.range_bounds) {
        append_item(items, fmt::format("{} {} ?", next, operator_text(bound.op)));
      }
    }
    // With nothing to list, the parentheses are left out as well.
    if (items.empty()) return fmt::format("USING INDEX {}", p.index_name);
    return fmt::format("USING INDEX {} ({})", p.index_name, items);
  }
  std::string operator()(const ScanPlan::InvertedScan&) const { return "USING INVERTED INDEX"; }
};

std::string real_literal(double x) {
  // NaN and the infinities have no decimal digits, so they are handled before shortest_digits is
  // called.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  RealLayout plain;
  // Opening the exponent limits fully keeps the number in plain notation: 1e20 becomes a 1 with
  // twenty zeros and 1e-7 becomes 0.0000001. With integral_point_zero off, 2.0 prints as "2".
  plain.min_plain_exponent = INT_MIN;
  plain.max_plain_exponent = INT_MAX;
  plain.integral_point_zero = false;
  return format_shortest(shortest_digits(x), plain);
}

}  // namespace

std::string describe_scan_plan(std::string_view table_name, const std::optional<std::string>& alias,
                               const ScanPlan& plan, const TableSchema& table,
                               std::optional<std::uint64_t> rows) {
  std::string suffix;
  if (alias && ascii_lower(*alias) != ascii_lower(table_name)) {
    suffix = fmt::format(" AS {}", ascii_lower(*alias));
  }
  // The same count reads differently by form: a full scan ends in "rows=4", a search in "of 4
  // rows". Testing the optional rather than its value means a count of 0 is still printed.
  const std::string detail = std::visit(PlanDetail{table}, plan.node);
  if (detail.empty()) {
    if (rows) return fmt::format("SCAN TABLE {}{} rows={}", table_name, suffix, *rows);
    return fmt::format("SCAN TABLE {}{}", table_name, suffix);
  }
  if (rows)
    return fmt::format("SEARCH TABLE {}{} {} of {} rows", table_name, suffix, detail, *rows);
  return fmt::format("SEARCH TABLE {}{} {}", table_name, suffix, detail);
}

// Text for display, not for parsing back: a quote inside a string is not doubled, several binary
// kinds show a fixed placeholder, and a vector shows only its element count.
std::string render_sql_literal(const Value& value) {
  switch (value.tag()) {
    case ValueTag::Null:
      return "NULL";
    case ValueTag::Integer:
      return fmt::format("{}", value.as_integer());
    case ValueTag::Real:
      return real_literal(value.as_real());
    case ValueTag::Text:
      return fmt::format("'{}'", value.as_text());
    case ValueTag::Blob:
      return "BLOB";
    case ValueTag::Boolean:
      return value.as_boolean() ? "true" : "false";
    case ValueTag::Time:
      return fmt::format("TIME '{}'", format_time(value.as_time()));
    case ValueTag::Date:
      return fmt::format("DATE '{}'", format_date(value.as_date()));
    case ValueTag::Timestamp:
      return fmt::format("TIMESTAMP '{}'", format_timestamp(value.as_timestamp()));
    case ValueTag::Interval: {
      const Interval i = value.as_interval();
      return fmt::format("INTERVAL '{}'", format_interval(i.months, i.days, i.micros));
    }
    case ValueTag::Json:
      return fmt::format("JSON '{}'", value.as_text());
    case ValueTag::Jsonb:
      return "JSONB '<binary>'";
    case ValueTag::TsVector:
      return "TSVECTOR '<binary>'";
    case ValueTag::TsQuery:
      return "TSQUERY '<binary>'";
    case ValueTag::Array:
      return display_value(value);
    case ValueTag::Vector:
      return fmt::format("VECTOR({})", value.as_vector().size());
  }
  return display_value(value);
}

SqlResult<std::optional<std::uint64_t>> explain_table_row_count(const ExplainContext& context,
                                                                std::string_view table_name) {
  const TableSchema* table = get_table_ci(*context.catalog, table_name);
  const TableReader& from = context.from;
  // Cancellation is checked before the count starts, so an interrupted statement doesn't begin
  // reading.
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  auto count = from.entry_count(table != nullptr ? std::string_view(table->name) : table_name);
  if (count) return *count;
  const StorageError* storage = count.error().storage_error();
  // A missing tree is an ordinary answer here and becomes "no count"; other failures are passed
  // on.
  if (storage != nullptr && storage->kind() == StorageErrorKind::TableNotFound) {
    return std::nullopt;
  }
  return std::unexpected(std::move(count.error()));
}

bool explain_uses_covering_index(const Catalog& catalog, const SelectStmt& select) {
  const CompiledScanStage stage = plan_single_table_access(catalog, select);
  const auto* planned = std::get_if<PlannedScan>(&stage);
  // A SELECT that doesn't compile to a planned scan can't be covering, so the answer is false
  // without planning access.
  if (planned == nullptr) return false;
  const Expr* where = select.where_clause ? &*select.where_clause : nullptr;
  const ScanPlan plan = plan_table_access(planned->table, where, true);
  return covering_index_columns(planned->table, plan, planned->needed_columns).has_value();
}

}  // namespace keldorn::sql
