// SELECT DISTINCT over result rows: each row is keyed by its values normalised under
// the output columns' collations (Integer 1 and Real 1.0 one key, NOCASE 'A' and 'a'
// one key) and only the first row of each key stays, in its place. Key rows of ORDER
// BY, when given, are kept or dropped with their rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// `keys` is empty or parallel to `rows`. The flag is read every 256 rows and after.
SqlResult<void> keep_distinct_rows(std::vector<Row>& rows, std::vector<Row>* keys,
                                   std::span<const std::uint8_t> collations,
                                   const buffer::CancelFlag* cancel);

// The same without a flag.
void dedupe_output_rows(std::vector<Row>& rows, std::span<const std::uint8_t> collations);

}  // namespace keldorn::sql
