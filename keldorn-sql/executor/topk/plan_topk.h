// Whether a single-table SELECT can run as one top-k walk (one ORDER BY column, a
// LIMIT, no grouping, joins or DISTINCT, no WHERE or one the planner pushes down whole
// and serves by no key lookup, key range or inverted search), and the plan; and the row cap of a
// query whose rows are needed only in primary-key order. Declining is never an error: the general
// path then answers the query.
#pragma once

#include <cstdint>
#include <optional>

#include "keldorn-sql/executor/helpers/topk_plan.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// nullopt: declined. An error only from evaluating LIMIT or OFFSET.
SqlResult<std::optional<TopKPlan>> plan_topk(const SelectStmt& select, const TableSchema& table);

// max(LIMIT, 0) + max(OFFSET, 0), saturating, when the rows stream in primary-key
// order (no ORDER BY, or ORDER BY the leading key column ascending under BINARY);
// otherwise none.
std::optional<std::uint64_t> is_pk_ordered_query(const SelectStmt& select,
                                                 const TableSchema& table);

}  // namespace keldorn::sql
