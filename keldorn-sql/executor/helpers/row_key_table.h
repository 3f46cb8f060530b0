// An open-addressed hash table of key rows that owns copies of its keys, stored end
// to end in one value array, so a held key costs no allocation of its own and a probe
// reads one slot before it reads any value. Keys are equal under keys_equal position by
// position (every NaN one key) and hash alike by row_key_hash. Each key has an index,
// dense from 0 in the order of insertion, that callers use to keep data beside it. Not
// safe for concurrent writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// The length of the row and the value hash of each value, in order.
std::uint64_t row_key_hash(std::span<const Value> key) noexcept;

class RowKeyTable {
 public:
  struct Placed {
    std::size_t index;
    bool inserted;
  };

  // The index of the held key equal to `key`; `hash` is row_key_hash(key).
  std::optional<std::size_t> find(std::span<const Value> key, std::uint64_t hash) const noexcept;

  // The index of the held key equal to `key`, a copy of `key` added first when none is.
  Placed insert(std::span<const Value> key, std::uint64_t hash);
  // The same, moving the values of a key built for the probe.
  Placed insert(Row&& key, std::uint64_t hash);

  std::size_t size() const noexcept { return starts_.size() - 1; }
  // The held key of an index.
  std::span<const Value> key(std::size_t index) const noexcept { return key_at(index); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t index_plus_one = 0;  // 0: empty
  };

  std::span<const Value> key_at(std::size_t index) const noexcept {
    return {values_.data() + starts_[index], starts_[index + 1] - starts_[index]};
  }
  // The slot holding the key equal to `key`, else the empty slot where it belongs.
  std::size_t probe(std::span<const Value> key, std::uint64_t hash) const noexcept;
  // Makes room for one more key; true when the slots were rebuilt.
  bool reserve_one();
  template <typename Append>
  Placed place(std::span<const Value> key, std::uint64_t hash, Append append);

  std::vector<Slot> slots_;  // a power of two long, at most three quarters full
  std::vector<Value> values_;
  // Key i is values_[starts_[i], starts_[i + 1]).
  std::vector<std::size_t> starts_{0};
};

}  // namespace keldorn::sql
