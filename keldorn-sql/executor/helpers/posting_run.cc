#include "keldorn-sql/executor/helpers/posting_run.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <string_view>

#include "keldorn-base/short_hash.h"
#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/key_order.h"

namespace keldorn::sql {

void PostingRun::begin_row(std::span<const std::uint8_t> row_key) {
  if (!slots_.empty() && !std::lexicographical_compare(row_key_.begin(), row_key_.end(),
                                                       row_key.begin(), row_key.end())) {
    rows_ascending_ = false;
  }
  row_key_.assign(row_key.begin(), row_key.end());
}

std::uint32_t PostingRun::term_number(std::span<const std::uint8_t> head) {
  const std::uint64_t hash = base::short_hash(head.data(), head.size());
  if (2 * (head_slots_.size() + 1) > table_.size()) {
    // Kept at most half full, so a probe ends after a slot or two.
    table_.assign(std::max<std::size_t>(1024, 2 * table_.size()), kEmpty);
    for (std::uint32_t n = 0; n < head_slots_.size(); ++n) {
      std::size_t at = head_hashes_[n] & (table_.size() - 1);
      while (table_[at] != kEmpty) at = (at + 1) & (table_.size() - 1);
      table_[at] = n;
    }
  }
  std::size_t at = hash & (table_.size() - 1);
  for (; table_[at] != kEmpty; at = (at + 1) & (table_.size() - 1)) {
    const std::uint32_t n = table_[at];
    if (head_hashes_[n] == hash && head_slots_[n].size == head.size() &&
        std::memcmp(heads_.data() + head_slots_[n].at, head.data(), head.size()) == 0) {
      return n;
    }
  }
  const auto number = static_cast<std::uint32_t>(head_slots_.size());
  head_slots_.push_back(
      {static_cast<std::uint32_t>(heads_.size()), static_cast<std::uint32_t>(head.size())});
  head_hashes_.push_back(hash);
  heads_.insert(heads_.end(), head.begin(), head.end());
  table_[at] = number;
  return number;
}

void PostingRun::add(std::span<const std::uint8_t> term, std::span<const std::uint8_t> positions) {
  const std::size_t at = arena_.size();
  const std::size_t key_size = term.size() + 1 + row_key_.size();
  arena_.resize(at + key_size + positions.size());
  std::uint8_t* out = arena_.data() + at;
  std::memcpy(out, term.data(), term.size());
  out[term.size()] = kPostingSeparator;
  std::memcpy(out + term.size() + 1, row_key_.data(), row_key_.size());
  if (!positions.empty()) std::memcpy(out + key_size, positions.data(), positions.size());
  const std::uint32_t number = term_number({out, term.size() + 1});
  slots_.push_back({at, static_cast<std::uint32_t>(key_size),
                    static_cast<std::uint32_t>(positions.size()), number});
}

std::size_t PostingRun::memory_bytes() const {
  return arena_.size() + slots_.size() * sizeof(Slot) + heads_.size() +
         head_slots_.size() * (sizeof(Head) + sizeof(std::uint64_t)) +
         table_.size() * sizeof(std::uint32_t);
}

std::vector<std::size_t> PostingRun::ascending() const {
  if (rows_ascending_) {
    if (auto order = by_terms()) return std::move(*order);
  }
  return ascending_key_order(slots_.size(), [&](std::size_t i) { return key(i); });
}

std::optional<std::vector<std::size_t>> PostingRun::by_terms() const {
  std::vector<std::uint32_t> terms(head_slots_.size());
  std::iota(terms.begin(), terms.end(), std::uint32_t{0});
  std::sort(terms.begin(), terms.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::ranges::lexicographical_compare(head(a), head(b));
  });
  // A term and separator that begin the next one's (a term holding the separator) let
  // their keys interleave by row key: the terms alone do not order them.
  for (std::size_t i = 1; i < terms.size(); ++i) {
    const auto before = head(terms[i - 1]);
    const auto here = head(terms[i]);
    if (here.size() > before.size() && std::ranges::equal(here.first(before.size()), before)) {
      return std::nullopt;
    }
  }
  // Counting sort: each term's postings in the order they came, which for ascending
  // rows is ascending row key.
  std::vector<std::size_t> start(terms.size() + 1, 0);
  std::vector<std::uint32_t> rank(terms.size());
  for (std::size_t r = 0; r < terms.size(); ++r) rank[terms[r]] = static_cast<std::uint32_t>(r);
  for (const Slot& slot : slots_) ++start[rank[slot.term] + 1];
  for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<std::size_t> order(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) order[start[rank[slots_[i].term]]++] = i;
  return order;
}

void PostingRun::truncate(std::size_t count) {
  if (count >= slots_.size()) return;
  arena_.resize(slots_[count].at);
  slots_.resize(count);
}

void PostingRun::clear() {
  arena_.clear();
  slots_.clear();
  heads_.clear();
  head_slots_.clear();
  head_hashes_.clear();
  table_.clear();
  row_key_.clear();
  rows_ascending_ = true;
}

}  // namespace keldorn::sql
