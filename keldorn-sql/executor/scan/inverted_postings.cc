/*
 * Turns the terms of an inverted search into the ascending primary keys of the rows that match.
 * inverted_scan_keys picks the route: without a stored phrase, intersect_postings reads one key
 * list per term and merges them pairwise, otherwise phrase_posting_keys judges positions. The
 * merge depends on order from start to end, since keys leave the tree ascending and each
 * intersection keeps them so. Cancellation is checked between terms, between merges and inside
 * long merges.
 */
#include "keldorn-sql/executor/scan/inverted_postings.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/scan/phrase_postings.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPollEvery = 256;

SqlResult<void> poll(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

// The separator closes the prefix, so the term "ab" does not collect the keys of "abc". What
// follows the prefix is the row's primary key, and keys sharing one prefix keep their order once
// it is cut off, which gives intersect the ascending input it needs.
SqlResult<std::vector<Bytes>> read_postings(const TableReader& from, std::string_view tree,
                                            const Bytes& term) {
  Bytes prefix = term;
  prefix.push_back(kPostingSeparator);
  std::vector<Bytes> keys;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t>) -> SqlResult<bool> {
    // The first key outside the prefix ends the scan. The length test comes first because
    // std::equal would otherwise read past a shorter key.
    if (key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin())) {
      return false;
    }
    keys.emplace_back(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end());
    return true;
  };
  if (auto walked = from.scan_table_range(tree, prefix, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return keys;
}

// Two-cursor merge over ascending lists: the smaller head can't occur later in the other list, so
// it is dropped. For {1,3,5} and {3,4,5} it drops 1, keeps 3, drops 4 and keeps 5.
SqlResult<std::vector<Bytes>> intersect(const std::vector<Bytes>& a, const std::vector<Bytes>& b,
                                        const buffer::CancelFlag* cancel) {
  std::vector<Bytes> out;
  out.reserve(std::min(a.size(), b.size()));
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t steps = 0;
  while (i < a.size() && j < b.size()) {
    // The first check falls on step 256; shorter merges are covered by the caller's own polls.
    if (++steps % kPollEvery == 0) {
      if (auto polled = poll(cancel); !polled) return std::unexpected(polled.error());
    }
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      out.push_back(a[i]);
      ++i;
      ++j;
    }
  }
  return out;
}

}  // namespace

SqlResult<std::vector<Bytes>> intersect_postings(const TableReader& from, std::string_view tree,
                                                 std::span<const Bytes> terms) {
  std::vector<std::vector<Bytes>> lists;
  for (const Bytes& term : terms) {
    if (auto polled = poll(from.cancel()); !polled) return std::unexpected(polled.error());
    auto postings = read_postings(from, tree, term);
    if (!postings) return std::unexpected(std::move(postings.error()));
    if (postings->empty()) return std::vector<Bytes>();
    lists.push_back(std::move(*postings));
  }
  // Reached with no lists only when no terms were given, which finds no rows rather than all of
  // them.
  if (lists.empty()) return std::vector<Bytes>();
  // Lengths only: no value comparison enters this ordering.
  std::vector<std::size_t> order(lists.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices, so the lists themselves stay in place. Lengths 500, 3 and 40 give the order 1,
  // 2, 0; starting from 3 keys, no intermediate result can exceed 3.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lists[a].size() < lists[b].size(); });
  std::vector<Bytes> result = std::move(lists[order[0]]);
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (auto polled = poll(from.cancel()); !polled) return std::unexpected(polled.error());
    auto merged = intersect(result, lists[order[i]], from.cancel());
    if (!merged) return std::unexpected(std::move(merged.error()));
    result = std::move(*merged);
    if (result.empty()) break;
  }
  // A cancellation raised during the last merge is reported as an interruption instead of
  // returning keys.
  if (auto polled = poll(from.cancel()); !polled) return std::unexpected(polled.error());
  return result;
}

SqlResult<std::vector<Bytes>> inverted_scan_keys(const TableReader& from, const TableSchema& table,
                                                 const ScanPlan::InvertedScan& plan) {
  if (plan.phrase.empty()) return intersect_postings(from, plan.tree_name, plan.terms);
  PhrasePostingSearch phrase{plan.tree_name, plan.terms, plan.phrase};
  // Other column types keep the default of positions_per_row, which sets no limit.
  if (table.columns[plan.column].data_type.tag == ValueTag::Text) {
    phrase.positions_per_row = kMaxLexemePositions;
  }
  return phrase_posting_keys(from, phrase);
}

}  // namespace keldorn::sql
