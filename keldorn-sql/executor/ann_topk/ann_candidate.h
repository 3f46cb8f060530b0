// The rows the ANN path ranks, from the index search and from the tail: a distance, the
// row id and the decoded values, ordered by distance under the IEEE 754 total order,
// then by row id. Rows with no distance (a NULL vector, a zero vector under cosine) are
// kept apart and ordered by row id alone. A row id is the integer key's bit pattern and
// orders as the signed key, as the exact strategy's key-order scan meets the rows.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct AnnCandidate {
  AnnCandidate() = default;
  AnnCandidate(double d, std::uint64_t id, Row row, bool is_projected = false)
      : distance(d), row_id(id), values(std::move(row)), projected(is_projected) {}

  double distance = 0;
  std::uint64_t row_id = 0;
  Row values;
  // Whether `values` already hold the select list's output, projected where the row was
  // read (a row whose projection failed there holds nothing to read).
  bool projected = false;
};

// Key order of two row ids: negative keys first.
bool row_id_before(std::uint64_t a, std::uint64_t b);
bool candidate_before(const AnnCandidate& a, const AnnCandidate& b);

// Sorts by the candidate order, leaving a sorted list as it is; otherwise with a flag,
// through the interruptible position sort.
SqlResult<void> sort_candidates(std::vector<AnnCandidate>& candidates,
                                const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
