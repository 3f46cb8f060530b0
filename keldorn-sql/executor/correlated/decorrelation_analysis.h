// The questions asked of a correlated subquery before it is answered from a lookup built
// once from its inner table instead of running per outer row: does it read the outer
// table at all, is it one plain filtered read of one table, can its IN column be keyed
// and under which collation does it compare, and does its WHERE read the outer row
// anywhere beyond its correlation keys. Pure tests on the parsed subquery, the outer
// table and the catalog; none of them fails except the column resolvers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

bool subquery_reads_outer_source(const SelectStmt& subquery, const OuterSource& outer,
                                 const Catalog& catalog);

// No joins, derived table, table function or JSON_TABLE; no grouping, ordering or
// limits; no subquery and no volatile call in WHERE or the select list. DISTINCT is
// allowed.
bool is_simple_subquery(const SelectStmt& subquery);

// The base table the subquery reads (none for a view, a WITH entry of the statement, a
// derived table or no FROM).
const TableSchema* subquery_table(const SelectStmt& subquery, const Catalog& catalog,
                                  const CteScope& ctes);

// The view the subquery reads (none for a table, a WITH entry of the statement, a
// derived table or no FROM).
const ViewDef* subquery_view(const SelectStmt& subquery, const Catalog& catalog,
                             const CteScope& ctes);

// The inner source of a subquery over `table`.
InnerSource inner_source_of(const SelectStmt& subquery, const TableSchema& table);

// The equalities that tie the subquery's inner table to the outer row (none without a
// WHERE).
std::vector<CorrelationKey> correlation_keys_of(const SelectStmt& subquery,
                                                const TableSchema& inner, const OuterSource& outer);

bool is_keyable_in_subquery(const SelectStmt& subquery, const TableSchema& inner);
bool has_extra_correlated_conjuncts(const SelectStmt& subquery, const OuterSource& outer,
                                    const TableSchema& inner);

// The inner column an IN subquery's single item names (through COLLATE); "complex IN
// subquery column" for anything else.
SqlResult<std::size_t> resolve_subquery_column(const Expr& item, const TableSchema& inner);
// Its explicit COLLATE, else its derived collation, else the inner column's.
SqlResult<std::uint8_t> in_subquery_collation(std::span<const SelectItem> items,
                                              const TableSchema& inner);

}  // namespace keldorn::sql
