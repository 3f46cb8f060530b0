/*
 * Looks up the FROM table and then each JOIN table in the catalog, stopping at the first failure,
 * and builds the joined row's columns from the sources found. The layout functions take the next
 * position from the layout's current size, so sources must be appended in join order. A source
 * borrows its table from the catalog and must not outlive it.
 */
#include "keldorn-sql/executor/helpers/join_sources.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql {
namespace {

using base::ascii_lower;

SqlResult<JoinSource> resolve_one(const Catalog& catalog, const std::string& name,
                                  const std::optional<std::string>& alias) {
  const TableSchema* table = get_table_ci(catalog, name);
  // Views are produced as rows before a join of stored tables is planned.
  if (table == nullptr && get_view(catalog, ascii_lower(name)) != nullptr) {
    // Reached only when no table answers to the name, so a table wins over a view of the same
    // name.
    return std::unexpected(SqlError::plan("view in a join of stored tables (internal error)"));
  }
  if (table == nullptr) return std::unexpected(SqlError::table_not_found(name));
  return JoinSource{normalize_identifier(name, alias), table};
}

}  // namespace

// With name `Orders` and alias `O` this gives "o"; without an alias, "orders".
std::string normalize_identifier(std::string_view name, const std::optional<std::string>& alias) {
  return ascii_lower(alias ? std::string_view(*alias) : name);
}

SqlResult<std::vector<JoinSource>> resolve_join_sources(const Catalog& catalog,
                                                        const SelectStmt& select) {
  std::vector<JoinSource> sources;
  sources.reserve(select.joins.size() + 1);
  if (!select.from)
    return std::unexpected(SqlError::plan("join without a FROM table (internal error)"));
  auto first = resolve_one(catalog, *select.from, select.from_alias);
  if (!first) return std::unexpected(std::move(first.error()));
  sources.push_back(std::move(*first));
  for (const JoinClause& join : select.joins) {
    auto next = resolve_one(catalog, join.table.name, join.table.alias);
    if (!next) return std::unexpected(std::move(next.error()));
    sources.push_back(std::move(*next));
  }
  return sources;
}

void append_join_columns(std::vector<ColumnSchema>& layout, const JoinSource& source) {
  for (const ColumnSchema& c : source.table->columns) {
    ColumnSchema out;
    out.name = source.qualifier + "." + c.name;
    out.data_type = c.data_type;
    // The position counts across the joined row, not within the table: after a source of three
    // columns, the next source's first column gets 3.
    out.position = static_cast<std::uint16_t>(layout.size());
    out.nullable = c.nullable;
    out.collation = c.collation;
    layout.push_back(std::move(out));
  }
}

// Unlike append_join_columns, which carries over five chosen fields, this copies the whole column
// and then replaces name and position. `columns` must not view `layout` itself, since push_back
// may move its storage.
void append_qualified_columns(std::vector<ColumnSchema>& layout, std::string_view qualifier,
                              std::span<const ColumnSchema> columns) {
  for (const ColumnSchema& c : columns) {
    ColumnSchema out = c;
    out.name = std::string(qualifier) + "." + c.name;
    out.position = static_cast<std::uint16_t>(layout.size());
    layout.push_back(std::move(out));
  }
}

std::vector<ColumnSchema> join_output_columns(std::span<const JoinSource> sources) {
  std::vector<ColumnSchema> layout;
  for (const JoinSource& s : sources) append_join_columns(layout, s);
  return layout;
}

}  // namespace keldorn::sql
