// The names a query's result columns carry as an item of an outer query's FROM clause
// (a derived table, a LATERAL item, a WITH entry). They are the result's own names,
// except that an unaliased qualified column (SELECT d.i) of the query's first SELECT,
// following the left operand of set operations, is named by its column alone (i): the
// outer query then reaches it as alias.i or i, alone or joined. The headers of a
// top-level SELECT are not these names; they keep the text as written (d.i).
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// The SELECT whose select list names a query's columns: its body's, following the left
// operand of set operations; none for a VALUES or data-changing body.
const SelectStmt* first_select(const SelectBody& body);

// Wildcard items take the result columns the other items leave, shared equally among
// them; names that cannot be laid out so are returned as given.
std::vector<std::string> derived_column_names(const SelectBody& body,
                                              std::vector<std::string> names);

// The names a run of `query` gives its columns as a FROM item (a LATERAL item, a derived
// table, a WITH entry), told from its text alone; none when the text does not tell them.
std::vector<std::string> text_column_names(const Catalog& catalog, const CteScope& ctes,
                                           const SelectQuery& query);

}  // namespace keldorn::sql
