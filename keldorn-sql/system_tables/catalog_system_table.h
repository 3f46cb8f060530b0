// The production skeleton every catalog system table shares: poll at entry, let the
// table produce its rows (polling before every 64th step through the poll it is
// handed), poll once more after the last row, and answer the registered column names
// with the rows. A set flag at any poll ends the read with Interrupted and no rows.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/system_tables/production_poll.h"
#include "keldorn-sql/system_tables/system_table.h"

namespace keldorn::sql {

class CatalogSystemTable : public SystemTable {
 public:
  SqlResult<QueryResult> rows(const Catalog& catalog,
                              const buffer::CancelFlag* cancel) const final {
    ProductionPoll poll(cancel);
    if (auto s = poll.check(); !s) return std::unexpected(std::move(s.error()));
    auto produced = produce(catalog, poll);
    if (!produced) return std::unexpected(std::move(produced.error()));
    if (auto s = poll.check(); !s) return std::unexpected(std::move(s.error()));
    const std::span<const std::string_view> names = columns();
    return QueryResult{std::vector<std::string>(names.begin(), names.end()), std::move(*produced)};
  }

 protected:
  // The rows in the table's order; `poll.flag()` is the statement's flag, for sorts.
  virtual SqlResult<std::vector<Row>> produce(const Catalog& catalog,
                                              ProductionPoll& poll) const = 0;
};

}  // namespace keldorn::sql
