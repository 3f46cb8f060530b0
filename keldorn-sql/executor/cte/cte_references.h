// Read-only questions the WITH prelude asks of a parsed query before it runs anything:
// whether its single entry can be merged into the body instead of being materialised
// (plan_ctes), whether an entry's body reads the entry itself (query_references_name,
// which decides recursion) and whether a SELECT holds a subquery. The analyses never
// fail: a shape they do not accept means no inlining, or an entry that is not
// recursive. Entry names compare ASCII case-insensitively; column names byte for byte.
#pragma once

#include <optional>
#include <string_view>

#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// The body with the query's one simple entry merged in (its table, its WHERE joined to
// the body's by AND), or nothing when the entry must be materialised.
std::optional<SelectBody> plan_ctes(const SelectQuery& query);

// Whether a SELECT among the branches of the body's set operations names `name` as its
// FROM table or a JOIN table; subqueries and derived tables are not looked into.
bool query_references_name(const SelectBody& body, std::string_view name);

// A subquery in WHERE, HAVING, an expression item, ORDER BY, GROUP BY or a JOIN's ON.
bool select_has_subquery(const SelectStmt& stmt);

}  // namespace keldorn::sql
