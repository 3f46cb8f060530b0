#include "keldorn-sql/executor/scan/ranked_postings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "keldorn-sql/executor/ddl/index_terms.h"
#include "keldorn-sql/executor/scan/entry_walk.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr double kRankWeights[4] = {0.1, 0.2, 0.4, 1.0};

// One term's postings: row keys ascending, each with its position words ordered as a
// stored tsvector orders them (by position, then weight), so sums run in ts_rank's
// order and give its bits.
// Row keys lie end to end in one buffer, so reading a list allocates per list, not per
// row.
struct PostingList {
  std::vector<std::uint8_t> row_bytes;
  std::vector<std::size_t> row_ends;
  std::vector<std::size_t> offsets{0};
  std::vector<std::uint16_t> words;

  std::size_t size() const { return row_ends.size(); }
  std::span<const std::uint8_t> row(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : row_ends[i - 1];
    return std::span(row_bytes).subspan(from, row_ends[i] - from);
  }
};

// Unsigned byte order, a prefix first.
int compare_rows(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

SqlResult<PostingList> read_posting_list(const TableReadContext& from, std::string_view tree,
                                         const Bytes& term, CancellationPoll& poll) {
  Bytes prefix = term;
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
    list.row_ends.push_back(list.row_bytes.size());
    const std::size_t first = list.words.size();
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      list.words.push_back(static_cast<std::uint16_t>(value[i] | value[i + 1] << 8));
    }
    std::sort(list.words.begin() + static_cast<std::ptrdiff_t>(first), list.words.end(),
              [](std::uint16_t a, std::uint16_t b) {
                return ((a & 0x3FFF) << 2 | a >> 14) < ((b & 0x3FFF) << 2 | b >> 14);
              });
    list.offsets.push_back(list.words.size());
    return true;
  };
  if (auto walked = walk_entries_from(from, tree, prefix, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return list;
}

struct Ranked {
  std::uint64_t key;  // larger is better
  std::span<const std::uint8_t> row;
};

// The heap's top is the worst row kept: the smallest key, then the largest row.
bool worse_first(const Ranked& a, const Ranked& b) {
  if (a.key != b.key) return a.key > b.key;
  return compare_rows(a.row, b.row) < 0;
}

}  // namespace

SqlResult<std::vector<Bytes>> ranked_posting_keys(const TableReadContext& from,
                                                  const RankedPostingSearch& search) {
  CancellationPoll poll(from.cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  std::vector<PostingList> lists;
  lists.reserve(search.terms.size());
  for (const Bytes& term : search.terms) {
    auto list = read_posting_list(from, search.tree, term, poll);
    if (!list) return std::unexpected(std::move(list.error()));
    if (list->size() == 0) return std::vector<Bytes>();
    lists.push_back(std::move(*list));
  }
  std::size_t driver = 0;
  for (std::size_t t = 1; t < lists.size(); ++t) {
    if (lists[t].size() < lists[driver].size()) driver = t;
  }
  const std::uint64_t k = std::min<std::uint64_t>(search.k, lists[driver].size());
  std::vector<std::size_t> cursors(lists.size(), 0);
  std::vector<Ranked> heap;
  heap.reserve(k);
  for (std::size_t i = 0; i < lists[driver].size(); ++i) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const std::span<const std::uint8_t> row = lists[driver].row(i);
    cursors[driver] = i;
    bool all = true;
    for (std::size_t t = 0; t < lists.size() && all; ++t) {
      if (t == driver) continue;
      const PostingList& other = lists[t];
      std::size_t& c = cursors[t];
      while (c < other.size() && compare_rows(other.row(c), row) < 0) ++c;
      all = c < other.size() && compare_rows(other.row(c), row) == 0;
    }
    if (!all) continue;
    double score = 0.0;
    for (const std::size_t t : search.rank_terms) {
      const PostingList& list = lists[t];
      const std::size_t from_word = list.offsets[cursors[t]];
      const std::size_t to_word = list.offsets[cursors[t] + 1];
      if (from_word == to_word) continue;
      double sum = 0.0;
      for (std::size_t w = from_word; w < to_word; ++w) sum += kRankWeights[list.words[w] >> 14];
      score += sum * (1.0 + std::log(1.0 + static_cast<double>(to_word - from_word)));
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(score);
    const Ranked ranked{search.ascending ? ~bits : bits, row};
    if (heap.size() < k) {
      heap.push_back(ranked);
      std::push_heap(heap.begin(), heap.end(), worse_first);
    } else if (worse_first(ranked, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), worse_first);
      heap.back() = ranked;
      std::push_heap(heap.begin(), heap.end(), worse_first);
    }
  }
  std::vector<Bytes> keys;
  keys.reserve(heap.size());
  for (const Ranked& r : heap) keys.emplace_back(r.row.begin(), r.row.end());
  std::sort(keys.begin(), keys.end());
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return keys;
}

}  // namespace keldorn::sql
