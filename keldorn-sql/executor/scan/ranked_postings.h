// The k best rows of a full-text search of plain lexemes joined by And, scored from
// the postings alone: each term's posting list is read with its positions, the
// shortest drives a forward-only leapfrog over the others, and every row holding all
// terms is scored as ts_rank scores it (for each rank term, the weights of its
// occurrences times 1 + ln(1 + their count)). A bounded heap keeps the k best by
// score, the smaller primary key winning a tie; no table row is read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"

namespace keldorn::sql {

struct RankedPostingSearch {
  std::string_view tree;
  // Ascending, distinct.
  std::span<const std::vector<std::uint8_t>> terms;
  // Indexes into `terms`, one per lexeme of the rank query, a repeated lexeme twice.
  std::span<const std::size_t> rank_terms;
  std::uint64_t k = 0;
  // The lowest scores are the best.
  bool ascending = false;
};

// The chosen rows' primary-key bytes, ascending.
SqlResult<std::vector<std::vector<std::uint8_t>>> ranked_posting_keys(
    const TableReader& from, const RankedPostingSearch& search);

}  // namespace keldorn::sql
