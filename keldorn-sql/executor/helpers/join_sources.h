// The tables a joined SELECT reads: the FROM table, then one per JOIN clause, each with
// its qualifier (the alias, else the name as written, ASCII lower case), and the layout
// of a joined row: every column of every source in order, named "qualifier.column".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinSource {
  std::string qualifier;
  const TableSchema* table = nullptr;  // owned by the catalog
};

// A source's label: its alias when given, else its name, ASCII lower-cased.
std::string normalize_identifier(std::string_view name, const std::optional<std::string>& alias);

// The first name no table answers to fails "table '{}' not found" as written.
SqlResult<std::vector<JoinSource>> resolve_join_sources(const Catalog& catalog,
                                                        const SelectStmt& select);

std::vector<ColumnSchema> join_output_columns(std::span<const JoinSource> sources);

// One source's columns qualified, to append to a layout.
void append_join_columns(std::vector<ColumnSchema>& layout, const JoinSource& source);

// `columns` appended whole to a layout, each renamed "qualifier.column" and placed at
// its position there.
void append_qualified_columns(std::vector<ColumnSchema>& layout, std::string_view qualifier,
                              std::span<const ColumnSchema> columns);

}  // namespace keldorn::sql
