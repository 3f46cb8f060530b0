// The plan lines of one query body: a SELECT block, a compound, or a data-changing
// body inside WITH or a compound. A single-table SELECT shows the strategy the SELECT
// dispatcher chooses ("{label} over {scan line}" for the fused ones) or the general
// sequence (scan line, FILTER, SUBQUERY, WINDOW, GROUP BY, DISTINCT, SORT, OFFSET,
// LIMIT); joins and WITH entries have their own sequences; a view the SELECT road merges
// into the statement shows the merged statement's plan, any other view its own sequence;
// compounds indent each side by two spaces. Nothing runs and nothing is written; the only errors
// are an unknown table (named as written) and the chooser's, planner's and row-count provider's
// own.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/executor/explain/explain_context.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// The WITH entries in scope: every name, lower case, and, bound without rows, the
// columns of each whose text tells them, named as its run names them.
struct CteNames {
  std::vector<std::string> names;
  CteScope columns;
};

SqlResult<std::vector<std::string>> explain_set_operation(const ExplainContext& context,
                                                          const SelectBody& body,
                                                          const CteNames& ctes);

SqlResult<std::vector<std::string>> explain_select(const ExplainContext& context,
                                                   const SelectStmt& select, const CteNames& ctes);

}  // namespace keldorn::sql
