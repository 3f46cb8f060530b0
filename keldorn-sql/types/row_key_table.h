// An open-addressed hash table of key rows that owns copies of its keys, stored end
// to end in one value array, so a held key costs no allocation of its own and a probe
// reads one slot before it reads any value. Keys are equal position by position under
// the table's equality: keys_equal (every NaN one key) for grouping and de-duplication,
// or SQL equality, value_eq (a NaN equals nothing, so a key holding one is never found),
// for a set of IN members; under either, equal keys hash alike by row_key_hash. A key
// can also be built in place, value by value after the held keys, and then placed: a
// probe for a key already held then copies and allocates nothing. Each key has an
// index, dense from 0 in the order of insertion, that callers use to keep data beside
// it. Not safe for concurrent writers.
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
// row_key_hash of the one-value key {v}, without a span to walk.
std::uint64_t single_value_key_hash(const Value& v) noexcept;

enum class KeyEquality : std::uint8_t {
  Collated,  // keys_equal
  Sql,       // value_eq
};

class RowKeyTable {
 public:
  struct Placed {
    std::size_t index;
    bool inserted;
  };

  explicit RowKeyTable(KeyEquality equality = KeyEquality::Collated) noexcept
      : equality_(equality) {}

  // The index of the held key equal to `key`; `hash` is row_key_hash(key).
  std::optional<std::size_t> find(std::span<const Value> key, std::uint64_t hash) const noexcept;

  // find for the one-value key {v}; `hash` is single_value_key_hash(v). A membership
  // test of a value set stays one tight probe: no span, no length loop.
  std::optional<std::size_t> find_single(const Value& v, std::uint64_t hash) const noexcept;

  // The index of the held key equal to `key`, a copy of `key` added first when none is.
  Placed insert(std::span<const Value> key, std::uint64_t hash);

  // Appends a value to the key being built, which is placed before the next insert.
  void add_built_value(const Value& v) { values_.push_back(v); }
  void add_built_value(Value&& v) { values_.push_back(std::move(v)); }
  // The index of the held key equal to the values added since the last placing, which
  // are then dropped, or else of those values, held from now on as a new key.
  Placed place_built();

  std::size_t size() const noexcept { return starts_.size() - 1; }
  // The held key of an index.
  std::span<const Value> key(std::size_t index) const noexcept { return key_at(index); }
  // Every held value, key after key in index order.
  std::span<const Value> values() const noexcept { return {values_.data(), starts_.back()}; }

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
  // The slot holding the key equal to `key`, else, with room made for one more key, the
  // empty slot where it belongs.
  std::size_t slot_for(std::span<const Value> key, std::uint64_t hash);
  // Holds the key whose values end values_ in the empty slot `at`.
  Placed hold(std::size_t at, std::uint64_t hash);

  std::vector<Slot> slots_;  // a power of two long, at most three quarters full
  std::vector<Value> values_;
  // Key i is values_[starts_[i], starts_[i + 1]); a key being built follows the last.
  std::vector<std::size_t> starts_{0};
  KeyEquality equality_;
};

}  // namespace keldorn::sql
