// One term's postings read back from an inverted index tree: every entry whose key is
// the term, 0x1F and a row key, in key order, so rows come out ascending. Each row
// keeps its position words ordered as a stored tsvector orders them (by position,
// then weight class), the order ts_rank sums in and phrase checks walk. Row keys lie
// end to end in one buffer and positions in one flat list, so a list allocates per
// term, not per row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

struct PostingList {
  std::vector<std::uint8_t> row_bytes;
  std::vector<std::size_t> row_ends;
  // Row i's words are words[offsets[i] .. offsets[i + 1]).
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint16_t> words;

  std::size_t size() const { return row_ends.size(); }
  std::span<const std::uint8_t> row(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : row_ends[i - 1];
    return std::span(row_bytes).subspan(from, row_ends[i] - from);
  }
  std::span<const std::uint16_t> positions(std::size_t i) const {
    return std::span(words).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// Unsigned byte order, a prefix first: the order of row keys in the tree.
int compare_row_keys(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Every entry is one step of `poll`.
SqlResult<PostingList> read_posting_list(const TableReader& from, std::string_view tree,
                                         std::span<const std::uint8_t> term,
                                         CancellationPoll& poll);

// Every term's list, in term order; none at all once a term has no postings (the
// terms after it are not read).
SqlResult<std::vector<PostingList>> read_posting_lists(
    const TableReader& from, std::string_view tree,
    std::span<const std::vector<std::uint8_t>> terms, CancellationPoll& poll);

// The list with the fewest rows, the first on ties: it drives a leapfrog.
std::size_t shortest_posting_list(std::span<const PostingList> lists);

// Moves every list's cursor but the driver's forward to the first row not below the
// driver's row at its cursor; true when every list holds that row. Cursors never move
// back, so a walk of the driver crosses each other list once.
bool leapfrog_to_driver_row(std::span<const PostingList> lists, std::span<std::size_t> cursors,
                            std::size_t driver);

}  // namespace keldorn::sql
