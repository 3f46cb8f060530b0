// Whether an INSERT is a plain copy of one table into another of the same layout, so
// that its rows can move as stored bytes: INSERT INTO b [(every column, in order)]
// SELECT * (or each column in order) FROM a, with no ON CONFLICT, RETURNING, WITH,
// filter, grouping, order or limit; a and b distinct stored tables; b without indexes,
// foreign keys, CHECKs or enabled triggers; and column by column the same type,
// collation and place, none generated or defaulted, no NOT NULL b column fed by a
// nullable a column. Any other INSERT answers none and goes the ordinary way.
#pragma once

#include <optional>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

struct CopyTables {
  const TableSchema* source = nullptr;
  const TableSchema* target = nullptr;
};

// `ctes` is the WITH scope the statement sees (none or empty for a statement of its own).
std::optional<CopyTables> insert_copy_tables(const Catalog& catalog, const InsertStmt& insert,
                                             const CteScope* ctes);

}  // namespace keldorn::sql
