// A sparse set of page ids: one 64-bit word per 64 consecutive ids, allocated only for
// the ranges that hold a member, so a set over a few pages of a large file stays small.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace keldorn::txn {

class PageIdBits {
 public:
  // Adds the id; false when it was already a member.
  bool insert(std::uint32_t page_id) {
    std::uint64_t& word = words_[page_id / 64];
    const std::uint64_t bit = std::uint64_t{1} << (page_id % 64);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh;
  }

  bool contains(std::uint32_t page_id) const {
    auto it = words_.find(page_id / 64);
    return it != words_.end() && (it->second >> (page_id % 64) & 1u) != 0;
  }

 private:
  std::unordered_map<std::uint32_t, std::uint64_t> words_;
};

}  // namespace keldorn::txn
