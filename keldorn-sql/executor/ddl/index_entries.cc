/*
 * Collects index entries by appending their bytes to one arena and noting offset and sizes in a
 * slot per entry. Readers rebuild spans from the slot, and a running total tracks the memory for
 * batch limits.
 */
#include "keldorn-sql/executor/ddl/index_entries.h"

namespace keldorn::sql {

// Where a Slot takes 16 bytes, a 10-byte key with a 4-byte value costs 30.
std::size_t IndexEntries::btree_cost(std::size_t key_size, std::size_t value_size) {
  return key_size + value_size + sizeof(Slot);
}

std::size_t IndexEntries::inverted_cost(std::size_t primary_key_size, std::size_t value_size) {
  return primary_key_size + value_size + sizeof(Slot) + sizeof(Value);
}

void IndexEntries::add_btree(std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> value) {
  // The offset is taken before the bytes go in: after a 3-byte key and 2-byte value, the next
  // entry starts at 5. Offsets survive a growing arena, while spans handed out earlier do not.
  slots_.push_back({arena_.size(), static_cast<std::uint32_t>(key.size()),
                    static_cast<std::uint32_t>(value.size())});
  arena_.insert(arena_.end(), key.begin(), key.end());
  arena_.insert(arena_.end(), value.begin(), value.end());
  memory_bytes_ += btree_cost(key.size(), value.size());
}

void IndexEntries::add_inverted(std::span<const std::uint8_t> primary_key, Value column_value,
                                std::size_t value_size) {
  // The value size is 0 because the column value goes to values_, which gains one element per slot
  // so both share an index.
  slots_.push_back({arena_.size(), static_cast<std::uint32_t>(primary_key.size()), 0});
  arena_.insert(arena_.end(), primary_key.begin(), primary_key.end());
  values_.push_back(std::move(column_value));
  memory_bytes_ += inverted_cost(primary_key.size(), value_size);
}

std::span<const std::uint8_t> IndexEntries::key(std::size_t i) const {
  return std::span(arena_).subspan(slots_[i].at, slots_[i].key_size);
}

std::span<const std::uint8_t> IndexEntries::value(std::size_t i) const {
  return std::span(arena_).subspan(slots_[i].at + slots_[i].key_size, slots_[i].value_size);
}

void IndexEntries::reserve(std::size_t count, std::size_t bytes) {
  slots_.reserve(count);
  arena_.reserve(bytes);
  if (!is_btree()) values_.reserve(count);
}

// The target stays, so the object can gather another batch for the same index.
void IndexEntries::clear() {
  arena_.clear();
  slots_.clear();
  values_.clear();
  memory_bytes_ = 0;
}

}  // namespace keldorn::sql
