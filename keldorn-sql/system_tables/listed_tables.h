// The tables a connection's catalog system tables describe, each under the name the
// connection knows it by: every table of the catalog, the connection's own TEMP tables
// under their TEMP names, and no other connection's TEMP storage tables (those belong
// to sessions this one cannot see). Sorted by that name, bytewise.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct ListedTable {
  std::string_view name;
  const TableSchema* table = nullptr;
};

// In map order.
std::vector<ListedTable> listed_tables(const Catalog& catalog);

SqlResult<std::vector<ListedTable>> listed_tables_by_name(const Catalog& catalog,
                                                          const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
