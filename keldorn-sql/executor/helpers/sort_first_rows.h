// The LIMIT ordering of a SELECT's materialised rows: only the first LIMIT + OFFSET
// rows of the ordered result are wanted, so a selection brings them to the front and
// only they are sorted. Ties at the cut are broken by input position: the rows kept
// are exactly the first `keep` rows of the full stable sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Afterwards `rows` holds the first `keep` rows in ORDER BY order (the others are
// dropped). On error nothing partial is returned and the caller drops the rows. Without an applier
// an ordinal at or beyond `row_width` fails first ("ORDER BY position {} out of range", counted
// from 1) and a single plain or collated column is compared in place; with one, every term is
// evaluated through it and the key rows are ordered by merge_sort_rows.
SqlResult<void> sort_first_rows(std::vector<Row>& rows, std::span<const ColumnSchema> columns,
                                std::uint64_t row_width, std::span<const OrderByItem> terms,
                                std::uint64_t keep, const buffer::CancelFlag* cancel,
                                const SlotSource* applier);

// The LIMIT ordering of `positions` by key rows: afterwards the first `keep` entries
// are the positions of the first `keep` rows in order.
SqlResult<void> order_prefix_by_key_rows(std::span<std::uint64_t> positions, std::uint64_t keep,
                                         std::span<const Row> key_rows,
                                         std::span<const OrderByItem> terms,
                                         std::span<const std::uint8_t> collations,
                                         const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
