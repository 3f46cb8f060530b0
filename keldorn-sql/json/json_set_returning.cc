/*
 * Expands one JSON argument into rows, driven by a table that says for each function what a row
 * holds and which type its cells have. `eval_json_table_function` looks the name up, checks the
 * argument count and then takes one of two routes. A JSONB argument is walked header by header in
 * `expand_jsonb`, which decodes a child only if its cell needs it; any other argument is first
 * turned into a whole tree. Both routes poll for cancellation once per row and append to the same
 * row set.
 */
#include "keldorn-sql/json/json_set_returning.h"

#include <fmt/format.h>

#include <array>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_header.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// What one row stands for: a key with its value, a key alone, or an array element. It also fixes
// the columns and whether the root must be an object or an array.
enum class Expands : std::uint8_t { Members, Keys, Elements };
enum class Cell : std::uint8_t { Json, Jsonb, Text };

struct SetFunction {
  std::string_view name;  // upper case
  Expands expands;
  Cell cell;
};

// The cell type follows the function and not the argument, so JSON_EACH over a JSONB argument
// still gives JSON cells.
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

// The number of names must equal the number of cells the row loops push: two for `Members`, one
// otherwise.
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

// Text is split off first, because a string must give its bare content there and not a quoted JSON
// value.
SqlResult<Value> value_cell(const JsonTree& node, Cell cell, CancellationPoll& poll) {
  if (cell == Cell::Text) return text_cell(node, poll);
  const ValueTag kind = cell == Cell::Jsonb ? ValueTag::Jsonb : ValueTag::Json;
  return json_to_value_interruptible(node, DataType::of(kind), poll);
}

// The view points into the bytes of `node`, so it is valid only as long as the argument's buffer.
std::string_view string_payload(const JsonbHeader& header, JsonbBytes node) {
  const JsonbBytes payload = header.payload(node);
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// A cell from one JSONB child node: a JSONB cell is the node's bytes, a string's text
// its payload; only a JSON cell or the text of a non-string node decodes the node.
SqlResult<Value> jsonb_cell(JsonbBytes node, const JsonbHeader& header, Cell cell,
                            CancellationPoll& poll) {
  // `node` runs on to the end of the parent's payload, later siblings included, so it is cut to
  // this child's own length before it is stored or decoded.
  const JsonbBytes whole = node.first(static_cast<std::size_t>(header.node_len()));
  if (cell == Cell::Jsonb) return Value::jsonb(whole);
  if (cell == Cell::Text && header.type == JsonbNodeType::String) {
    return Value::text(string_payload(header, node));
  }
  auto tree = decode_jsonb(whole, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return value_cell(*tree, cell, poll);
}

// The rows of a JSONB argument, read from its headers: the document is never decoded
// as a whole.
SqlResult<void> expand_jsonb(const SetFunction& function, std::string_view name, JsonbBytes bytes,
                             JsonRowSet& out, CancellationPoll& poll) {
  auto root = read_jsonb_header(bytes);
  if (!root) return std::unexpected(std::move(root.error()));
  // The root must fill the argument exactly, so a length that differs either way is refused before
  // any row is made.
  if (root->node_len() != bytes.size()) {
    return std::unexpected(SqlError::invalid_value("trailing bytes in JSONB"));
  }
  const bool elements = function.expands == Expands::Elements;
  if (elements && root->type != JsonbNodeType::Array) {
    return std::unexpected(SqlError::invalid_value(fmt::format("{} requires JSON array", name)));
  }
  if (!elements && root->type != JsonbNodeType::Object) {
    return std::unexpected(SqlError::invalid_value(fmt::format("{} requires JSON object", name)));
  }
  const JsonbBytes payload = root->payload(bytes);
  std::size_t offset = 0;
  // Children lie back to back, each a header with its payload, and in an object they alternate key
  // and value. If the first child takes 3 bytes in all, the next header is read at offset 3.
  while (offset < payload.size()) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    JsonbBytes node = payload.subspan(offset);
    auto header = read_jsonb_header(node);
    if (!header) return std::unexpected(std::move(header.error()));
    // Moves on before the cell is made; `node` still starts at this child.
    offset += static_cast<std::size_t>(header->node_len());
    if (elements) {
      auto cell = jsonb_cell(node, *header, function.cell, poll);
      if (!cell) return std::unexpected(std::move(cell.error()));
      out.rows.push_back(Row{std::move(*cell)});
      continue;
    }
    if (header->type != JsonbNodeType::String) {
      return std::unexpected(SqlError::invalid_value("JSONB object key not string"));
    }
    Row row{Value::text(string_payload(*header, node))};
    JsonbBytes value = payload.subspan(offset);
    auto value_header = read_jsonb_header(value);
    if (!value_header) return std::unexpected(std::move(value_header.error()));
    // The value's header is read even when only keys are wanted, since its length is what leads to
    // the next key.
    offset += static_cast<std::size_t>(value_header->node_len());
    if (function.expands == Expands::Members) {
      auto cell = jsonb_cell(value, *value_header, function.cell, poll);
      if (!cell) return std::unexpected(std::move(cell.error()));
      row.push_back(std::move(*cell));
    }
    out.rows.push_back(std::move(row));
  }
  return {};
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
  // Tested after the name and the argument count, so those errors are reported even for a NULL
  // argument.
  if (args[0].is_null()) return out;
  CancellationPoll poll(cancel);
  if (args[0].tag() == ValueTag::Jsonb) {
    if (auto ok = expand_jsonb(*function, name, args[0].bytes(), out, poll); !ok) {
      return std::unexpected(ok.error());
    }
    // `step` reads the flag only at intervals, so a short result could finish without a look; this
    // check comes before the rows are handed over.
    if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
    return out;
  }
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
      // For `Keys` the row stays one cell wide and the value is not rendered at all.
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
