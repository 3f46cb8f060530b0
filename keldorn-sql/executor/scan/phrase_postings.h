// The rows an inverted index shows holding a phrase: a query of plain lexemes joined
// only by phrase operators (`a <-> b <2> c`), judged on the positions stored in the
// postings, never on the documents. Each lexeme's posting list is read with its
// positions, the shortest drives a forward-only leapfrog over the others, and a row
// holding every lexeme matches when the phrase's end positions, computed as @@
// computes them, are not empty. A lexeme without postings ends the search at once.
// A document that lost positions past 16383 is judged on those it kept; @@ refuses a
// phrase over it instead.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"

namespace keldorn::sql {

struct PhrasePostingSearch {
  std::string_view tree;
  // The phrase's lexemes, ascending, distinct.
  std::span<const std::vector<std::uint8_t>> terms;
  // The stored tsquery.
  std::span<const std::uint8_t> phrase;
  // Only a row's first positions of a lexeme count: a TEXT document's postings keep
  // them all, its to_tsvector the first 255.
  std::size_t positions_per_row = std::numeric_limits<std::size_t>::max();
};

// The matching rows' primary-key bytes, ascending.
SqlResult<std::vector<std::vector<std::uint8_t>>> phrase_posting_keys(
    const TableReader& from, const PhrasePostingSearch& search);

}  // namespace keldorn::sql
