/*
 * Finds and stores distinct key rows through linear probing over slots that hold a hash and a key
 * index plus one. A caller hashes a key and then finds or inserts it, or appends values and has
 * them hashed and placed together. Both ways of adding first look for an equal key, grow the slots
 * only for a new one, and end by recording where its values stop. Growth moves slots but not
 * values, so key indexes stay the same.
 */
#include "keldorn-sql/types/row_key_table.h"

#include <algorithm>

#include "keldorn-sql/types/collated_key.h"
#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {
namespace {

constexpr std::size_t kFirstSlots = 16;

bool sql_equal(std::span<const Value> a, std::span<const Value> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!value_eq(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

std::uint64_t row_key_hash(std::span<const Value> key) noexcept {
  static const std::uint64_t seed = process_hash_seed();
  ValueHasher hasher(seed);
  hasher.write_u64(key.size());
  for (const Value& v : key) hash_value(v, hasher);
  return hasher.finish();
}

std::uint64_t single_value_key_hash(const Value& v) noexcept {
  static const std::uint64_t seed = process_hash_seed();
  ValueHasher hasher(seed);
  // Stands for the key length that row_key_hash writes first; the two functions must feed the
  // hasher alike, or single-value lookups would miss held keys.
  hasher.write_u64(1);
  hash_value(v, hasher);
  return hasher.finish();
}

// In line: every find, insert and placing is one probe or two.
[[gnu::always_inline]] inline std::size_t RowKeyTable::probe(std::span<const Value> key,
                                                             std::uint64_t hash) const noexcept {
  // The slot count is a power of two, so the mask replaces a modulo: with 16 slots, hash 35 starts
  // at slot 3. The slots must not be empty here, and the loop relies on a free slot to end an
  // unsuccessful search.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.index_plus_one == 0) return at;
    if (slot.hash != hash) continue;
    const std::span<const Value> held = key_at(slot.index_plus_one - 1);
    if (equality_ == KeyEquality::Collated ? keys_equal(held, key) : sql_equal(held, key)) {
      return at;
    }
  }
}

bool RowKeyTable::reserve_one() {
  // Linear probing stays short while a quarter of the slots is empty.
  if (!slots_.empty() && (size() + 1) * 4 <= slots_.size() * 3) return false;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max(kFirstSlots, old.size() * 2), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index_plus_one == 0) continue;
    // Held keys are already distinct, so the stored hash is enough to place them again without
    // reading or comparing values.
    std::size_t at = slot.hash & mask;
    while (slots_[at].index_plus_one != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
  return true;
}

std::optional<std::size_t> RowKeyTable::find(std::span<const Value> key,
                                             std::uint64_t hash) const noexcept {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[probe(key, hash)];
  if (slot.index_plus_one == 0) return std::nullopt;
  return slot.index_plus_one - 1;
}

std::optional<std::size_t> RowKeyTable::find_single(const Value& v,
                                                    std::uint64_t hash) const noexcept {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.index_plus_one == 0) return std::nullopt;
    if (slot.hash != hash) continue;
    const std::size_t index = slot.index_plus_one - 1;
    const std::size_t start = starts_[index];
    // A longer or empty key can share the hash, so the length is checked before its one value is
    // read.
    if (starts_[index + 1] - start != 1) continue;
    const Value& held = values_[start];
    if (equality_ == KeyEquality::Collated ? keys_equal(held, v) : value_eq(held, v)) return index;
  }
}

[[gnu::always_inline]] inline std::size_t RowKeyTable::slot_for(std::span<const Value> key,
                                                                std::uint64_t hash) {
  if (slots_.empty()) reserve_one();
  const std::size_t at = probe(key, hash);
  if (slots_[at].index_plus_one != 0) return at;
  // A rebuild changes slot positions, so the earlier one is stale and the key is probed again.
  return reserve_one() ? probe(key, hash) : at;
}

RowKeyTable::Placed RowKeyTable::hold(std::size_t at, std::uint64_t hash) {
  starts_.push_back(values_.size());
  // Relies on the push above: size() now counts the new key, so it equals its index plus one. The
  // first key stores 1 and returns index 0.
  slots_[at] = Slot{hash, size()};
  return {size() - 1, true};
}

RowKeyTable::Placed RowKeyTable::insert(std::span<const Value> key, std::uint64_t hash) {
  const std::size_t at = slot_for(key, hash);
  if (slots_[at].index_plus_one != 0) return {slots_[at].index_plus_one - 1, false};
  values_.insert(values_.end(), key.begin(), key.end());
  return hold(at, hash);
}

RowKeyTable::Placed RowKeyTable::place_built() {
  const std::size_t start = starts_.back();
  // This view stays valid through slot_for, which may rebuild slots_ but leaves values_ alone.
  const std::span<const Value> built(values_.data() + start, values_.size() - start);
  const std::uint64_t hash = row_key_hash(built);
  const std::size_t at = slot_for(built, hash);
  if (const std::size_t held = slots_[at].index_plus_one; held != 0) {
    // Drops the duplicate's values so that the next key built starts at the end of the last held
    // key.
    values_.resize(start);
    return {held - 1, false};
  }
  return hold(at, hash);
}

}  // namespace keldorn::sql
