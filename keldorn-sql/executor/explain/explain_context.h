// What every EXPLAIN renderer receives: the catalog in force for the statement and the
// reader of its read snapshot or write transaction, where the plan counts a table's
// rows and the read planner counts index entries as the dispatcher would. The
// connection builds one per EXPLAIN statement; renderers only read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct ExplainContext {
  const Catalog* catalog = nullptr;
  // Where the statement would read: the strategy chooser and the read planner answer
  // for it.
  TableReader from;
};

}  // namespace keldorn::sql
