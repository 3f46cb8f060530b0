// The postings an inverted index build, or a write transaction's new rows, gather in
// memory before they reach the tree or a sorted run. Each posting's key is
// row_postings' (term, separator, row key), written into one byte arena beside its
// positions.
//
// `ascending` gives the postings in key order. When the rows came in ascending row-key
// order (as a table walk gives them) and no term followed by the separator begins
// another term's key, the order is that of the distinct terms, each term's postings in
// the order they came: the few thousand distinct terms are sorted instead of the
// postings. Otherwise every key is compared whole. Equal keys keep the order they came
// in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace keldorn::sql {

class PostingRun {
 public:
  // Starts the postings of the next row; its key follows each term.
  void begin_row(std::span<const std::uint8_t> row_key);
  // A posting of the row begun last.
  void add(std::span<const std::uint8_t> term, std::span<const std::uint8_t> positions);

  std::size_t memory_bytes() const;
  bool empty() const { return slots_.empty(); }
  std::size_t size() const { return slots_.size(); }

  std::span<const std::uint8_t> key(std::size_t i) const {
    return {arena_.data() + slots_[i].at, slots_[i].key_size};
  }
  std::span<const std::uint8_t> value(std::size_t i) const {
    const Slot& slot = slots_[i];
    return {arena_.data() + slot.at + slot.key_size, slot.value_size};
  }

  // The postings' indexes in ascending key order.
  std::vector<std::size_t> ascending() const;

  // Key and value of posting order[i], fetching those a few places on ahead: a walk in
  // key order jumps about the arena, and waiting on memory is most of what it costs.
  std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> in_order(
      std::span<const std::size_t> order, std::size_t i) const {
    if (i + kAhead < order.size()) __builtin_prefetch(&slots_[order[i + kAhead]]);
    if (i + kAhead / 2 < order.size()) {
      __builtin_prefetch(arena_.data() + slots_[order[i + kAhead / 2]].at);
    }
    return {key(order[i]), value(order[i])};
  }

  // Drops the postings from the `count`th on.
  void truncate(std::size_t count);

  void clear();

 private:
  struct Slot {
    std::size_t at;
    std::uint32_t key_size;
    std::uint32_t value_size;
    std::uint32_t term;
  };
  // A distinct term with the separator after it: its bytes in `heads_`.
  struct Head {
    std::uint32_t at;
    std::uint32_t size;
  };
  static constexpr std::size_t kAhead = 16;
  // An open-addressing table of the heads' numbers (kEmpty where none).
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  std::uint32_t term_number(std::span<const std::uint8_t> head);
  std::span<const std::uint8_t> head(std::uint32_t number) const {
    return {heads_.data() + head_slots_[number].at, head_slots_[number].size};
  }

  // None when the terms alone do not give the order.
  std::optional<std::vector<std::size_t>> by_terms() const;

  std::vector<std::uint8_t> arena_;
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> heads_;
  std::vector<Head> head_slots_;
  std::vector<std::uint64_t> head_hashes_;
  std::vector<std::uint32_t> table_;
  std::vector<std::uint8_t> row_key_;
  bool rows_ascending_ = true;
};

}  // namespace keldorn::sql
