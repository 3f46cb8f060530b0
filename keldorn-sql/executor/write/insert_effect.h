// What an INSERT leaves in the catalog's written-tables record once its rows are in: a
// statement with ON CONFLICT may have changed rows in place, so its table counts as
// rewritten; a plain one into a table with one INTEGER key lowers the table's lowest
// appended key to the least key it wrote, which the ANN bookkeeping reads after COMMIT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

void record_insert_effect(Catalog& catalog, const std::string& table, bool conflict_plan,
                          std::optional<std::int64_t> lowest_key);

}  // namespace keldorn::sql
