// What an INSERT leaves in the catalog's written-tables record once its rows are in: a
// statement with ON CONFLICT may have changed rows in place, so its table counts as
// rewritten; a plain one into a table with one INTEGER key lowers the table's lowest
// appended key to the least key it wrote, which the ANN bookkeeping reads after COMMIT;
// rows inserted into any other table count as a rewrite, having no appended key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// `lowest_key` is the least key written into a table with one INTEGER key (none when no
// row was), `rows` the rows the statement inserted.
void record_insert_effect(Catalog& catalog, const std::string& table, bool conflict_plan,
                          bool single_integer_key, std::optional<std::int64_t> lowest_key,
                          std::uint64_t rows);

}  // namespace keldorn::sql
