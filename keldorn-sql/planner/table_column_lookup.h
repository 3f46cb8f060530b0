// Column references as the planners read them: an unqualified or qualified name (the
// qualifier ignored) matched against a table's columns with ASCII case folding.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// The column name of a Column or QualifiedColumn node; nothing for any other node.
std::optional<std::string_view> referenced_column_name(const Expr& expr);

// The table position of the column the node names, when it names one of `table`'s.
std::optional<std::uint64_t> table_column_position(const TableSchema& table, const Expr& expr);

// The table position of the column called `name` (ASCII case folding).
std::optional<std::uint64_t> find_table_column(const TableSchema& table, std::string_view name);

}  // namespace keldorn::sql
