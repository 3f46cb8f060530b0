// The rows an ANN search has read so far, by row id: for each id the row's values when
// it passed the residual, or none when it is missing, has a zero vector or failed. Ids
// are found by open addressing over one table of slots (kept at most half full) and the
// rows kept in one list in the order they were added, so that reading thousands of rows
// allocates a few blocks rather than one node a row. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

class CheckedRows {
 public:
  bool contains(std::uint64_t row_id) const { return find(row_id) != nullptr; }
  std::size_t size() const { return rows_.size(); }
  // Room for `count` ids in all without growing the table.
  void reserve(std::size_t count);
  // Adds an id not held yet.
  void add(std::uint64_t row_id, std::optional<Row> row);
  // The entry of an id that is held.
  std::optional<Row>& at(std::uint64_t row_id) { return *find(row_id); }

 private:
  struct Slot {
    std::uint64_t row_id = 0;
    std::uint32_t row = 0;  // position in rows_ + 1; 0 for an empty slot
  };
  std::size_t home(std::uint64_t row_id) const {
    return static_cast<std::size_t>((row_id * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::optional<Row>* find(std::uint64_t row_id);
  const std::optional<Row>* find(std::uint64_t row_id) const {
    return const_cast<CheckedRows*>(this)->find(row_id);
  }
  void place(std::uint64_t row_id, std::uint32_t row);
  void grow_to(std::size_t slots);

  std::vector<Slot> slots_;
  std::vector<std::optional<Row>> rows_;
  unsigned shift_ = 64;
};

}  // namespace keldorn::sql
