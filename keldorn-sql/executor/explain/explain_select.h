// The plan lines of one query body: a SELECT block, a compound, or a data-changing
// body inside WITH or a compound. A single-table SELECT shows the strategy the SELECT
// dispatcher chooses ("{label} over {scan line}" for the fused ones) or the general
// sequence (scan line, FILTER, SUBQUERY, WINDOW, GROUP BY, DISTINCT, SORT, OFFSET,
// LIMIT); joins, WITH entries and views have their own sequences; compounds indent each
// side by two spaces. Every scan line is planned without inverted-index paths. Nothing
// runs and nothing is written; the only errors are an unknown table (named as
// written) and the chooser's, planner's and row-count provider's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/executor/explain/explain_context.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// The WITH entries in scope, lower case.
using CteNames = std::vector<std::string>;

SqlResult<std::vector<std::string>> explain_set_operation(const ExplainContext& context,
                                                          const SelectBody& body,
                                                          const CteNames& ctes);

SqlResult<std::vector<std::string>> explain_select(const ExplainContext& context,
                                                   const SelectStmt& select, const CteNames& ctes);

// A view whose stored query is `SELECT * FROM t [WHERE ...]` over an existing table,
// read by a join-free SELECT, as that SELECT over t with both conditions; none when the
// view is anything else.
std::optional<SelectStmt> merge_simple_view(const SelectStmt& outer, const Catalog& catalog,
                                            const ViewDef& view, const CteNames& ctes);

}  // namespace keldorn::sql
