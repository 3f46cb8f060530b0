// JSON objects mapped onto the columns of a table's row type, as JSONB_POPULATE_RECORD
// (one object, one row) and JSONB_POPULATE_RECORDSET (an array of objects, one row
// each) give them. A column takes the member whose key equals its name byte for byte;
// no member or a JSON null member gives NULL; members naming no column are ignored.
// The first error ends the call and drops every row built. Stateless.
#pragma once

#include <span>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// One row from an object: a JSON or JSONB column takes the member as that kind, a TEXT
// column a string member's text; any other member becomes a plain value (BOOLEAN, an
// INTEGER or REAL number, else NULL; TEXT for a string or the compact text of a
// container) and then the column's type through CAST, whose error is returned.
SqlResult<Row> populate_record(const JsonTree& object, std::span<const ColumnSchema> columns,
                               CancellationPoll& poll);

// One row per element, in order; an element that is not an object gives "jsonb_populate_
// recordset array elements must be objects".
SqlResult<std::vector<Row>> populate_recordset(const JsonTree::Array& elements,
                                               std::span<const ColumnSchema> columns,
                                               CancellationPoll& poll);

}  // namespace keldorn::sql
