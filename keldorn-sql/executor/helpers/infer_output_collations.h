// The collation byte of each output column of a query body whose WITH entries are
// already materialised: what output-column inference gives under the catalog and the
// scope's entries (with their columns' collations), or n BINARY bytes when inference
// fails or counts other than n columns. Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

std::vector<std::uint8_t> infer_output_collations(const Catalog& catalog, const SelectBody& body,
                                                  const CteScope& scope, std::size_t n);

}  // namespace keldorn::sql
