// Which columns a joined SELECT reads, so each table decodes only those and the last
// join builds only what the later stages read. `per_source` lists, per source, the
// table positions to decode (sorted, no duplicates); `output` the joined-layout
// positions read outside the ON conditions (select list, WHERE, ORDER BY, GROUP BY,
// HAVING). No answer means every column of every table: a bare `*`, or a bare name
// that more than one joined column answers to (the later stage must see the whole
// layout to report it as ambiguous).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct JoinNeededColumns {
  std::vector<std::vector<std::size_t>> per_source;
  std::vector<std::size_t> output;
};

std::optional<JoinNeededColumns> join_needed_columns(const SelectStmt& select,
                                                     std::span<const JoinSource> sources);

// Whether a bare column name inside `expr` answers to more than one column of `columns`
// (named either exactly so or "qualifier.name").
bool has_ambiguous_column_ref(const Expr& expr, std::span<const ColumnSchema> columns);

// The layout cut to `positions`, in their order.
std::vector<ColumnSchema> select_schema_columns(std::span<const ColumnSchema> columns,
                                                std::span<const std::size_t> positions);

}  // namespace keldorn::sql
