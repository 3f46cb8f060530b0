// The plan line EXPLAIN shows for one table a statement reads — "SCAN TABLE notes",
// "SEARCH TABLE notes AS n USING PRIMARY KEY (id = 7) of 120 rows" — built from its
// access path, and the SQL-literal text of the key values the line shows. Primary-key
// forms show literal values, index forms "?". Neither function fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-sql/executor/explain/explain_context.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// `rows` is shown when present. An alias equal to the name under ASCII case folding
// adds nothing; another adds " AS " and the alias lower-cased.
std::string describe_scan_plan(std::string_view table_name, const std::optional<std::string>& alias,
                               const ScanPlan& plan, const TableSchema& table,
                               std::optional<std::uint64_t> rows);

std::string render_sql_literal(const Value& value);

// The entries stored under the table's stored name (the name given when no table has
// it) through the context's reader, none when its tree does not exist; Interrupted
// when the statement's flag is set, any other error unchanged.
SqlResult<std::optional<std::uint64_t>> explain_table_row_count(const ExplainContext& context,
                                                                std::string_view table_name);

// Whether the compiled form of `select` reads its one table through an index that,
// with the primary key, holds every column the statement reads: its scan line then
// ends in " COVERING".
bool explain_uses_covering_index(const Catalog& catalog, const SelectStmt& select);

}  // namespace keldorn::sql
