// What every EXPLAIN renderer receives: the catalog in force for the statement, the
// row-count provider, which answers the number of rows stored for a table in the
// statement's read snapshot or write transaction, absent when the table's tree does
// not exist, and that snapshot or transaction, where the read planner counts index
// entries as the dispatcher would. The provider polls the statement's cancellation flag
// (Interrupted). The connection builds one per EXPLAIN statement; renderers only read it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

using ExplainRowCounts =
    std::function<SqlResult<std::optional<std::uint64_t>>(std::string_view table)>;

struct ExplainContext {
  const Catalog* catalog = nullptr;
  ExplainRowCounts row_count;
  // Where the statement would read: the strategy chooser and the read planner answer
  // for it.
  TableReader from;
};

}  // namespace keldorn::sql
