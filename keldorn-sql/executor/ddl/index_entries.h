// The entries gathered from a table's rows for one index before any is written, in
// the order the rows were visited. All key, value and primary-key bytes live in one
// byte arena; the inverted form keeps each row's column value beside its primary key.
// `memory_bytes` is what the gathered entries hold, so a build can bound a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class IndexEntries {
 public:
  explicit IndexEntries(InvertedTarget target) : target_(target) {}

  const InvertedTarget& target() const { return target_; }
  bool is_btree() const { return target_.is_btree(); }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  std::size_t memory_bytes() const { return memory_bytes_; }

  // What adding an entry of these sizes would add to memory_bytes.
  static std::size_t btree_cost(std::size_t key_size, std::size_t value_size);
  static std::size_t inverted_cost(std::size_t primary_key_size, std::size_t value_size);

  void add_btree(std::span<const std::uint8_t> key, std::span<const std::uint8_t> value);
  // `value_size` is the column value's byte size, for the memory count.
  void add_inverted(std::span<const std::uint8_t> primary_key, Value column_value,
                    std::size_t value_size);

  // B-tree form: the key and value of entry i. Inverted form: `key` is the row's
  // primary-key bytes and `column_value` its value.
  std::span<const std::uint8_t> key(std::size_t i) const;
  std::span<const std::uint8_t> value(std::size_t i) const;
  const Value& column_value(std::size_t i) const { return values_[i]; }

  void clear();
  // Room for `count` entries holding `bytes` of keys and values, so that a batch whose
  // size is known does not copy itself as it grows.
  void reserve(std::size_t count, std::size_t bytes);

 private:
  struct Slot {
    std::size_t at = 0;
    std::uint32_t key_size = 0;
    std::uint32_t value_size = 0;
  };

  InvertedTarget target_;
  std::vector<std::uint8_t> arena_;
  std::vector<Slot> slots_;
  std::vector<Value> values_;
  std::size_t memory_bytes_ = 0;
};

}  // namespace keldorn::sql
