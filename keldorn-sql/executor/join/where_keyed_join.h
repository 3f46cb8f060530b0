// Whether the last join of a SELECT runs as an inner keyed join though written without
// an ON condition (a comma item, CROSS JOIN): the WHERE clause's equalities key it,
// found as the executor finds them, in the layout of every FROM item. Decided from the
// text and the catalog alone; an item whose columns they do not tell (a WITH entry, a
// table function) gives false, as does a LATERAL last item, which is never keyed.
#pragma once

#include <span>
#include <string>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// `ctes` are the WITH entries in scope, lower case; they hide tables of their names.
bool last_join_takes_where_keys(const Catalog& catalog, const SelectStmt& select,
                                std::span<const std::string> ctes);

}  // namespace keldorn::sql
