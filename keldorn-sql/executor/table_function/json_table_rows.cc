/*
 * Turns a decoded JSON document into the rows of a JSON_TABLE. json_table_rows finds the context
 * items with the root path, compile parses the column paths once into a tree that mirrors the
 * definitions, and item_rows builds the rows of each item, calling itself for NESTED groups. A row
 * is flat: each leaf owns one slot, numbered depth first in definition order, and
 * json_table_column_names flattens the names in that same order, so the two must change together.
 * The one poll passed in is shared by parsing, matching and row building.
 */
#include "keldorn-sql/executor/table_function/json_table_rows.h"

#include <fmt/format.h>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/json/json_number_read.h"
#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/json_path_matches.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

// A column definition with its path read once for every context item.
struct CompiledColumn {
  const JsonTableColumn* definition = nullptr;
  JsonSimplePath path;                  // Named, Nested
  std::vector<CompiledColumn> columns;  // Nested
  std::size_t width = 1;                // slots taken: the leaf count of a Nested group
};

SqlResult<std::vector<CompiledColumn>> compile(std::span<const JsonTableColumn> columns,
                                               CancellationPoll& poll) {
  std::vector<CompiledColumn> out;
  out.reserve(columns.size());
  for (const JsonTableColumn& column : columns) {
    CompiledColumn compiled;
    // Points into the caller's spec, which must therefore outlive the compiled columns.
    compiled.definition = &column;
    if (column.kind != JsonTableColumn::Kind::Ordinality) {
      auto path = parse_simple_json_path(column.path, poll);
      if (!path) return std::unexpected(std::move(path.error()));
      compiled.path = std::move(*path);
    }
    if (column.kind == JsonTableColumn::Kind::Nested) {
      auto inner = compile(column.columns, poll);
      if (!inner) return std::unexpected(std::move(inner.error()));
      compiled.columns = std::move(*inner);
      // A group has no slot of its own. One with two leaves and an inner group of one leaf is 3
      // wide.
      compiled.width = 0;
      for (const CompiledColumn& c : compiled.columns) compiled.width += c.width;
    }
    out.push_back(std::move(compiled));
  }
  return out;
}

std::unexpected<SqlError> cannot_coerce(DataType type) {
  return std::unexpected(
      SqlError::invalid_value(fmt::format("JSON_TABLE: cannot coerce value to {}", type)));
}

// The first match as a value of the column's type.
SqlResult<Value> typed_value(const JsonTree& node, DataType type, CancellationPoll& poll) {
  // Comes before the type switch, so a JSON null becomes SQL NULL for JSON and JSONB columns too.
  if (node.is_null()) return Value::null();
  switch (type.tag) {
    case ValueTag::Integer:
      // A break leads to the tag test below, which refuses INTEGER, REAL and BOOLEAN, so the
      // string "5" in an INTEGER column is an error and is not parsed.
      if (!node.is_number()) break;
      if (auto integer = json_number_as_integer(node.number_text()))
        return Value::integer(*integer);
      return std::unexpected(SqlError::invalid_value("JSON_TABLE: number not i64"));
    case ValueTag::Real:
      if (!node.is_number()) break;
      if (auto real = json_number_as_real(node.number_text())) return Value::real(*real);
      return std::unexpected(SqlError::invalid_value("JSON_TABLE: number not f64"));
    case ValueTag::Boolean:
      if (node.is_bool()) return Value::boolean(node.as_bool());
      break;
    case ValueTag::Text:
      if (node.is_string()) return Value::text(node.as_string());
      break;
    case ValueTag::Json:
    case ValueTag::Jsonb:
      return json_to_value_interruptible(node, type, poll);
    default:
      break;
  }
  // Only the literal readers of the date/time kinds turn text into a value here; TEXT
  // keeps the text. Every other pairing is refused, a numeric text included.
  const ValueTag tag = type.tag;
  if (tag != ValueTag::Text && tag != ValueTag::Time && tag != ValueTag::Date &&
      tag != ValueTag::Timestamp && tag != ValueTag::Interval) {
    return cannot_coerce(type);
  }
  std::string text;
  if (node.is_string()) {
    text = node.as_string();
  } else {
    // A number, boolean, array or object is rendered as JSON text first, so the number 5 reaches a
    // TEXT column as the text 5.
    auto rendered = render_json_text(node, false, poll);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    text = std::move(*rendered);
  }
  auto cast = cast_value(Value::text(text), type);
  if (!cast) return cannot_coerce(type);
  return std::move(*cast);
}

// Appends the rows of one context item, each `width` slots wide.
SqlResult<void> item_rows(const JsonTree& item, std::span<const CompiledColumn> columns,
                          std::size_t width, std::int64_t ordinal, std::vector<Row>& out,
                          CancellationPoll& poll) {
  // Slots that nothing fills, such as that of a named column without a match, stay NULL.
  Row leaves(width);
  struct Group {
    std::size_t offset;
    std::size_t width;
    std::vector<Row> rows;
  };
  std::vector<Group> groups;
  std::size_t offset = 0;
  for (const CompiledColumn& column : columns) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const JsonTableColumn& definition = *column.definition;
    if (definition.kind == JsonTableColumn::Kind::Ordinality) {
      leaves[offset] = Value::integer(ordinal);
    } else {
      auto matches = collect_path_matches(item, column.path, poll);
      if (!matches) return std::unexpected(std::move(matches.error()));
      if (definition.kind == JsonTableColumn::Kind::Nested) {
        Group group{offset, column.width, {}};
        std::int64_t nested_ordinal = 0;
        for (const JsonTree* match : *matches) {
          // Paths inside the group start from the match, not from the outer item, and its
          // ordinality restarts at 1 for each outer item. The rows are only as wide as the group;
          // the offset is added when they are merged below.
          auto ok =
              item_rows(*match, column.columns, column.width, ++nested_ordinal, group.rows, poll);
          if (!ok) return ok;
        }
        // Every group needs at least one row: the loop below reads row 0 of each before testing
        // any size, and the item's leaves must survive a group without matches.
        if (group.rows.empty()) group.rows.emplace_back(column.width);
        groups.push_back(std::move(group));
      } else if (definition.exists) {
        // A match that is JSON null still counts as existing.
        leaves[offset] = Value::boolean(!matches->empty());
      } else if (!matches->empty()) {
        auto value = typed_value(*matches->front(), definition.ty, poll);
        if (!value) return std::unexpected(std::move(value.error()));
        leaves[offset] = std::move(*value);
      }
    }
    offset += column.width;
  }
  if (groups.empty()) {
    out.push_back(std::move(leaves));
    return {};
  }
  // An odometer over the groups' rows: the last group turns fastest.
  std::vector<std::size_t> choice(groups.size(), 0);
  while (true) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    Row row = leaves;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Row& chosen = groups[g].rows[choice[g]];
      for (std::size_t i = 0; i < groups[g].width; ++i) row[groups[g].offset + i] = chosen[i];
    }
    out.push_back(std::move(row));
    std::size_t g = groups.size();
    // With groups of 2 and 3 rows the choices run 0,0 then 0,1 then 0,2 then 1,0 then 1,1 then
    // 1,2. A group that reaches its size goes back to 0 and carries to the one on its left; when
    // the first group wraps, all six rows are out and the item is done.
    while (g > 0) {
      --g;
      if (++choice[g] < groups[g].rows.size()) break;
      choice[g] = 0;
      if (g == 0) return {};
    }
  }
}

// Emits a group's leaves where the group stands, in the slot order item_rows uses: a, NESTED (b,
// c), d gives a, b, c, d.
void collect_names(std::span<const JsonTableColumn> columns, std::vector<std::string>& out) {
  for (const JsonTableColumn& column : columns) {
    if (column.kind == JsonTableColumn::Kind::Nested) {
      collect_names(column.columns, out);
    } else {
      out.push_back(column.name);
    }
  }
}

}  // namespace

std::vector<std::string> json_table_column_names(std::span<const JsonTableColumn> columns) {
  std::vector<std::string> names;
  collect_names(columns, names);
  return names;
}

SqlResult<std::vector<Row>> json_table_rows(const JsonTree& document, const JsonTableSpec& spec,
                                            CancellationPoll& poll) {
  auto root = parse_simple_json_path(spec.root_path, poll);
  if (!root) return std::unexpected(std::move(root.error()));
  auto items = collect_path_matches(document, *root, poll);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<Row> rows;
  // Returns before the columns are compiled, so a malformed column path goes unreported when the
  // root path selects nothing.
  if (items->empty()) return rows;
  auto columns = compile(spec.columns, poll);
  if (!columns) return std::unexpected(std::move(columns.error()));
  std::size_t width = 0;
  for (const CompiledColumn& c : *columns) width += c.width;
  std::int64_t ordinal = 0;
  for (const JsonTree* item : *items) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    if (auto ok = item_rows(*item, *columns, width, ++ordinal, rows, poll); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return rows;
}

}  // namespace keldorn::sql
