/*
 * Builds table rows from JSON objects, one value per column in column order. populate_recordset
 * calls populate_record for each array element; column_value looks at the member found for a
 * column and either converts it directly or turns it into a plain value with plain_value and casts
 * that to the column's type. Cancellation is tested around each row and between its columns, and
 * an error from a step is handed straight back.
 */
#include "keldorn-sql/executor/table_function/populate_record.h"

#include "keldorn-sql/eval/cast_expr.h"
#include "keldorn-sql/json/json_number_read.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

// The member as the value CAST starts from.
SqlResult<Value> plain_value(const JsonTree& member, CancellationPoll& poll) {
  switch (member.kind()) {
    case JsonKind::Bool:
      return Value::boolean(member.as_bool());
    case JsonKind::Number:
      // INTEGER is tried first, so 9007199254740993 keeps its last digit, which a REAL would round
      // away.
      if (auto integer = json_number_as_integer(member.number_text())) {
        return Value::integer(*integer);
      }
      if (auto real = json_number_as_real(member.number_text())) return Value::real(*real);
      return Value::null();
    case JsonKind::String:
      return Value::text(member.as_string());
    case JsonKind::Null:
      return Value::null();
    default: {
      auto text = render_json_text(member, false, poll);
      if (!text) return std::unexpected(std::move(text.error()));
      return Value::text(std::move(*text));
    }
  }
}

SqlResult<Value> column_value(const JsonTree* member, const ColumnSchema& column,
                              CancellationPoll& poll) {
  // Covers JSON and JSONB columns as well: a JSON null member becomes SQL NULL there, not a JSON
  // null.
  if (member == nullptr || member->is_null()) return Value::null();
  const ValueTag tag = column.data_type.tag;
  if (tag == ValueTag::Json || tag == ValueTag::Jsonb) {
    return json_to_value_interruptible(*member, DataType::of(tag), poll);
  }
  // A string needs no cast here; other members for a TEXT column go on, so true becomes a BOOLEAN
  // and is then cast to TEXT.
  if (tag == ValueTag::Text && member->is_string()) return Value::text(member->as_string());
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto plain = plain_value(*member, poll);
  if (!plain) return plain;
  return eval_cast(*plain, column.data_type, poll.flag());
}

}  // namespace

SqlResult<Row> populate_record(const JsonTree& object, std::span<const ColumnSchema> columns,
                               CancellationPoll& poll) {
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  Row row;
  row.reserve(columns.size());
  for (const ColumnSchema& column : columns) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    auto value = column_value(object.find(column.name), column, poll);
    if (!value) return std::unexpected(std::move(value.error()));
    row.push_back(std::move(*value));
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return row;
}

SqlResult<std::vector<Row>> populate_recordset(const JsonTree::Array& elements,
                                               std::span<const ColumnSchema> columns,
                                               CancellationPoll& poll) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Reads the flag before elements 0, 256, 512 and so on are inspected, ahead of the object
    // test.
    if (i % 256 == 0) {
      if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
    }
    if (!elements[i].is_object()) {
      return std::unexpected(
          SqlError::invalid_value("jsonb_populate_recordset array elements must be objects"));
    }
    auto row = populate_record(elements[i], columns, poll);
    if (!row) return std::unexpected(std::move(row.error()));
    if (rows.empty()) rows.reserve(4);
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace keldorn::sql
