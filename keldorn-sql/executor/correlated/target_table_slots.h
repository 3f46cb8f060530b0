// The subquery slots of a statement that reads one stored table row by row (an UPDATE's
// SET values, an UPDATE's or DELETE's WHERE): the table's columns are the outer row, its
// name the correlation scope, and the slots' own columns start after the table's.
#pragma once

#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/correlated/subquery_slots.h"

namespace keldorn::sql {

inline SubquerySlots target_table_slots(const Catalog& catalog, const CteScope& ctes,
                                        const TableSchema& table,
                                        const buffer::CancelFlag* cancel) {
  SubquerySlots slots;
  slots.catalog = &catalog;
  slots.ctes = &ctes;
  slots.scope = scope_for_source(table.name, std::nullopt, table.columns);
  slots.cancel = cancel;
  slots.base = table.columns.size();
  return slots;
}

}  // namespace keldorn::sql
