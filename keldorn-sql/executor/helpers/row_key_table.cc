/*
 * Finds or adds a key by walking slots from its hash until it meets an equal key or an empty slot.
 * Slots hold only a hash and an index, so growing rearranges slots and leaves key values and
 * indexes untouched.
 */
#include "keldorn-sql/executor/helpers/row_key_table.h"

#include <algorithm>
#include <iterator>

#include "keldorn-sql/types/collated_key.h"

namespace keldorn::sql {
namespace {

// Must be a power of two: doubling keeps it one, and probing masks with the length minus one.
constexpr std::size_t kFirstSlots = 16;

}  // namespace

std::uint64_t row_key_hash(std::span<const Value> key) noexcept {
  ValueHasher hasher;
  hasher.write_u64(key.size());
  for (const Value& v : key) hash_value(v, hasher);
  return hasher.finish();
}

// Needs a non-empty slot array with at least one empty slot, or the loop would not end.
std::size_t RowKeyTable::probe(std::span<const Value> key, std::uint64_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.index_plus_one == 0) return at;
    if (slot.hash == hash && keys_equal(key_at(slot.index_plus_one - 1), key)) return at;
  }
}

// With 16 slots, 12 keys fit (12 * 4 <= 48); the 13th doubles the array to 32.
bool RowKeyTable::reserve_one() {
  // Linear probing stays short while a quarter of the slots is empty.
  if (!slots_.empty() && (size() + 1) * 4 <= slots_.size() * 3) return false;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max(kFirstSlots, old.size() * 2), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index_plus_one == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].index_plus_one != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
  return true;
}

std::optional<std::size_t> RowKeyTable::find(std::span<const Value> key,
                                             std::uint64_t hash) const noexcept {
  // Without slots the mask would wrap around, so probe must not run.
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[probe(key, hash)];
  if (slot.index_plus_one == 0) return std::nullopt;
  return slot.index_plus_one - 1;
}

template <typename Append>
RowKeyTable::Placed RowKeyTable::place(std::span<const Value> key, std::uint64_t hash,
                                       Append append) {
  std::size_t at = 0;
  if (!slots_.empty()) {
    at = probe(key, hash);
    if (slots_[at].index_plus_one != 0) return {slots_[at].index_plus_one - 1, false};
  }
  // A rebuild moves slots, making the earlier position stale. The first insertion always rebuilds,
  // so `at` is set by then.
  if (reserve_one()) at = probe(key, hash);
  append();
  starts_.push_back(values_.size());
  // size() already counts the new key: the first key stores 1 and returns index 0.
  slots_[at] = Slot{hash, size()};
  return {size() - 1, true};
}

RowKeyTable::Placed RowKeyTable::insert(std::span<const Value> key, std::uint64_t hash) {
  return place(key, hash, [&] { values_.insert(values_.end(), key.begin(), key.end()); });
}

RowKeyTable::Placed RowKeyTable::insert(Row&& key, std::uint64_t hash) {
  return place(key, hash, [&] {
    values_.insert(values_.end(), std::make_move_iterator(key.begin()),
                   std::make_move_iterator(key.end()));
  });
}

}  // namespace keldorn::sql
