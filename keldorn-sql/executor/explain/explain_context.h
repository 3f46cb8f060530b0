// What every EXPLAIN renderer receives: the catalog in force for the statement and the
// row-count provider, which answers the number of rows stored for a table in the
// statement's read snapshot or write transaction, absent when the table's tree does
// not exist. The provider polls the statement's cancellation flag (Interrupted). The
// connection builds one per EXPLAIN statement; renderers only read it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "keldorn-sql/executor/select/choose_select_strategy.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

using ExplainRowCounts =
    std::function<SqlResult<std::optional<std::uint64_t>>(std::string_view table)>;

struct ExplainContext {
  const Catalog* catalog = nullptr;
  ExplainRowCounts row_count;
  // Where the statement would read: the strategy chooser answers for it.
  StrategyReader reader = StrategyReader::Snapshot;
};

}  // namespace keldorn::sql
