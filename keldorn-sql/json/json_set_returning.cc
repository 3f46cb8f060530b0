#include "keldorn-sql/json/json_set_returning.h"

#include <fmt/format.h>

#include <array>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

enum class Expands : std::uint8_t { Members, Keys, Elements };
enum class Cell : std::uint8_t { Json, Jsonb, Text };

struct SetFunction {
  std::string_view name;  // upper case
  Expands expands;
  Cell cell;
};

constexpr std::array<SetFunction, 10> kFunctions{{
    {"JSON_EACH", Expands::Members, Cell::Json},
    {"JSONB_EACH", Expands::Members, Cell::Jsonb},
    {"JSON_EACH_TEXT", Expands::Members, Cell::Text},
    {"JSONB_EACH_TEXT", Expands::Members, Cell::Text},
    {"JSON_OBJECT_KEYS", Expands::Keys, Cell::Text},
    {"JSONB_OBJECT_KEYS", Expands::Keys, Cell::Text},
    {"JSON_ARRAY_ELEMENTS", Expands::Elements, Cell::Json},
    {"JSONB_ARRAY_ELEMENTS", Expands::Elements, Cell::Jsonb},
    {"JSON_ARRAY_ELEMENTS_TEXT", Expands::Elements, Cell::Text},
    {"JSONB_ARRAY_ELEMENTS_TEXT", Expands::Elements, Cell::Text},
}};

const SetFunction* find_function(std::string_view name) {
  const std::string upper = base::ascii_upper(name);
  for (const SetFunction& f : kFunctions) {
    if (f.name == upper) return &f;
  }
  return nullptr;
}

std::vector<std::string> column_names(Expands expands) {
  switch (expands) {
    case Expands::Members:
      return {"key", "value"};
    case Expands::Keys:
      return {"key"};
    default:
      return {"value"};
  }
}

// A string gives its text; every other node, JSON null included, its compact text.
SqlResult<Value> text_cell(const JsonTree& node, CancellationPoll& poll) {
  if (node.is_string()) return Value::text(node.as_string());
  auto text = render_json_text(node, false, poll);
  if (!text) return std::unexpected(std::move(text.error()));
  return Value::text(*text);
}

SqlResult<Value> value_cell(const JsonTree& node, Cell cell, CancellationPoll& poll) {
  if (cell == Cell::Text) return text_cell(node, poll);
  const ValueTag kind = cell == Cell::Jsonb ? ValueTag::Jsonb : ValueTag::Json;
  return json_to_value_interruptible(node, DataType::of(kind), poll);
}

}  // namespace

bool is_json_set_returning_function(std::string_view name) {
  return find_function(name) != nullptr;
}

SqlResult<JsonRowSet> eval_json_table_function(std::string_view name, std::span<const Value> args,
                                               const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  const SetFunction* function = find_function(name);
  if (function == nullptr) {
    return std::unexpected(SqlError::unsupported(fmt::format("set-returning function: {}", name)));
  }
  if (args.size() != 1) {
    return std::unexpected(SqlError::invalid_value(fmt::format("{} requires 1 argument", name)));
  }
  JsonRowSet out;
  out.columns = column_names(function->expands);
  if (args[0].is_null()) return out;
  CancellationPoll poll(cancel);
  auto document = value_to_json(args[0], poll);
  if (!document) return std::unexpected(std::move(document.error()));
  if (function->expands == Expands::Elements) {
    if (!document->is_array()) {
      return std::unexpected(SqlError::invalid_value(fmt::format("{} requires JSON array", name)));
    }
    out.rows.reserve(document->as_array().size());
    for (const JsonTree& element : document->as_array()) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      auto cell = value_cell(element, function->cell, poll);
      if (!cell) return std::unexpected(std::move(cell.error()));
      out.rows.push_back(Row{std::move(*cell)});
    }
  } else {
    if (!document->is_object()) {
      return std::unexpected(SqlError::invalid_value(fmt::format("{} requires JSON object", name)));
    }
    out.rows.reserve(document->members().size());
    for (const JsonMember& member : document->members()) {
      if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
      Row row{Value::text(member.key)};
      if (function->expands == Expands::Members) {
        auto cell = value_cell(member.value, function->cell, poll);
        if (!cell) return std::unexpected(std::move(cell.error()));
        row.push_back(std::move(*cell));
      }
      out.rows.push_back(std::move(row));
    }
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace keldorn::sql
