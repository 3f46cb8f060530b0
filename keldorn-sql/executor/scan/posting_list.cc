/*
 * Reads posting lists out of an inverted index tree and lines several of them up on a common row.
 * read_posting_list packs a term's rows and position words into flat buffers, and
 * read_posting_lists gathers one list per term. A search then picks the shortest list as driver
 * and calls leapfrog_to_driver_row for each of its rows in ascending order, with one cursor per
 * list kept between calls.
 */
#include "keldorn-sql/executor/scan/posting_list.h"

#include <algorithm>
#include <cstring>

#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/table_reader.h"

namespace keldorn::sql {

// Compares the shared length first and lets the length decide only on a tie, so {1,2} sorts before
// {1,2,0}.
int compare_row_keys(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

SqlResult<PostingList> read_posting_list(const TableReader& from, std::string_view tree,
                                         std::span<const std::uint8_t> term,
                                         CancellationPoll& poll) {
  std::vector<std::uint8_t> prefix(term.begin(), term.end());
  prefix.push_back(kPostingSeparator);
  PostingList list;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> SqlResult<bool> {
    if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) {
      return false;
    }
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    list.row_bytes.insert(list.row_bytes.end(),
                          key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end());
    // Ends are recorded after the append. Rows of 3 and 2 bytes give row_ends {3, 5}; with 2 and 1
    // words, offsets becomes {0, 2, 3}, one longer because it starts with a 0.
    list.row_ends.push_back(list.row_bytes.size());
    const std::size_t first = list.words.size();
    // Each word is two bytes, low byte first: 05 40 reads as 0x4005, position 5 in weight class 1.
    // An odd last byte is ignored, and an empty value leaves a row without words.
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      list.words.push_back(static_cast<std::uint16_t>(value[i] | value[i + 1] << 8));
    }
    // Stored ascending as plain words, that is by weight class first.
    std::sort(list.words.begin() + static_cast<std::ptrdiff_t>(first), list.words.end(),
              [](std::uint16_t a, std::uint16_t b) {
                // Moves the position above the two class bits. 0x4005 becomes 21 and 0x0006
                // becomes 24, so position 5 now precedes position 6, although the plain words sort
                // the other way.
                return ((a & 0x3FFF) << 2 | a >> 14) < ((b & 0x3FFF) << 2 | b >> 14);
              });
    list.offsets.push_back(list.words.size());
    return true;
  };
  if (auto walked = from.scan_table_range(tree, prefix, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return list;
}

SqlResult<std::vector<PostingList>> read_posting_lists(
    const TableReader& from, std::string_view tree,
    std::span<const std::vector<std::uint8_t>> terms, CancellationPoll& poll) {
  std::vector<PostingList> lists;
  lists.reserve(terms.size());
  for (const auto& term : terms) {
    auto list = read_posting_list(from, tree, term, poll);
    if (!list) return std::unexpected(std::move(list.error()));
    // One term without rows rules out any row holding all terms, so the lists already read are
    // dropped as well.
    if (list->size() == 0) return std::vector<PostingList>();
    lists.push_back(std::move(*list));
  }
  return lists;
}

// Returns 0 for no lists, which is not a valid index; callers test for emptiness first.
std::size_t shortest_posting_list(std::span<const PostingList> lists) {
  std::size_t driver = 0;
  for (std::size_t t = 1; t < lists.size(); ++t) {
    if (lists[t].size() < lists[driver].size()) driver = t;
  }
  return driver;
}

// On true, each cursor stands on the driver's row, and callers use the cursors to fetch its
// positions. On false, later lists may not have moved yet; they catch up in a later call, which
// works only while the driver's rows ascend.
bool leapfrog_to_driver_row(std::span<const PostingList> lists, std::span<std::size_t> cursors,
                            std::size_t driver) {
  const std::span<const std::uint8_t> row = lists[driver].row(cursors[driver]);
  for (std::size_t t = 0; t < lists.size(); ++t) {
    if (t == driver) continue;
    const PostingList& other = lists[t];
    std::size_t& c = cursors[t];
    while (c < other.size() && compare_row_keys(other.row(c), row) < 0) ++c;
    if (c == other.size() || compare_row_keys(other.row(c), row) != 0) return false;
  }
  return true;
}

}  // namespace keldorn::sql
