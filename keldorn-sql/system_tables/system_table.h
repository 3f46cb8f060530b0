// One read-only system table: a stateless object with a fixed name and column list
// whose rows are computed in full from the connection's catalog (or, for the zone
// tables, from the zone database) each time a statement reads it. Nothing is cached
// and nothing is changed. `rows` answers the registered column names in order, every
// row as wide as they are; its only error is Interrupted, when the statement's
// cancellation flag is set at one of the producer's polls. Objects are shared by every
// copy of a catalog and may be called from any connection's thread.
#pragma once

#include <span>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/relation/query_result.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class SystemTable {
 public:
  virtual ~SystemTable() = default;
  // The registered name, all lower case; static text.
  virtual std::string_view name() const = 0;
  virtual std::span<const std::string_view> columns() const = 0;
  virtual SqlResult<QueryResult> rows(const Catalog& catalog,
                                      const buffer::CancelFlag* cancel) const = 0;
};

}  // namespace keldorn::sql
