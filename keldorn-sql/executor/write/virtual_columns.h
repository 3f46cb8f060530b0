// Which VIRTUAL generated columns an INSERT computes, and when. Their values are not
// stored, so a row being inserted needs one only where something inspects it: before the
// write, NOT NULL, CHECK, foreign keys, index keys and predicates, BEFORE ROW triggers
// and the DO UPDATE arm reading the proposed row; after the write, AFTER triggers and
// RETURNING. A column nothing inspects is not computed, so its expression cannot fail
// the INSERT; a later read computes it. Derived once per statement, then only read.
#pragma once

#include <cstddef>
#include <vector>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// Two lists of column positions in column order; a column is in at most one.
struct VirtualColumnPlan {
  std::vector<std::size_t> before_write;
  std::vector<std::size_t> after_write;
};

// The names are matched as the table's own columns whatever they are qualified with, and
// inside subqueries too: a CHECK's subquery naming a column of its own table that shares
// a target column's name marks that column, which errs on the side of computing it.
VirtualColumnPlan virtual_columns_needed(const Catalog& catalog, const TableSchema& table,
                                         const InsertStmt& insert);

}  // namespace keldorn::sql
