/*
 * Finds rows by id through linear probing: place and find start at home(row_id) and step forward,
 * wrapping by a mask that needs a power-of-two slot count, and the half-full limit leaves an empty
 * slot for both loops to stop at.
 */
#include "keldorn-sql/executor/ann_topk/checked_rows.h"

#include <bit>
#include <utility>

namespace keldorn::sql {

void CheckedRows::reserve(std::size_t count) {
  rows_.reserve(count);
  if (2 * count > slots_.size()) grow_to(std::bit_ceil(std::max<std::size_t>(16, 2 * count)));
}

void CheckedRows::add(std::uint64_t row_id, std::optional<Row> row) {
  if (2 * (rows_.size() + 1) > slots_.size()) {
    // 16 slots hold 8 rows; the ninth makes 18 > 16 and doubles the table to 32.
    grow_to(std::max<std::size_t>(16, 2 * slots_.size()));
  }
  rows_.push_back(std::move(row));
  place(row_id, static_cast<std::uint32_t>(rows_.size()));
}

std::optional<Row>* CheckedRows::find(std::uint64_t row_id) {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = home(row_id);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.row == 0) return nullptr;
    if (slot.row_id == row_id) return &rows_[slot.row - 1];
  }
}

void CheckedRows::place(std::uint64_t row_id, std::uint32_t row) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = home(row_id);
  while (slots_[at].row != 0) at = (at + 1) & mask;
  slots_[at] = Slot{row_id, row};
}

void CheckedRows::grow_to(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  // home() keeps the product's top bits as the slot: 16 slots give shift 60 and a slot from 0 to
  // 15. It must be set before the old entries are placed again.
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  for (const Slot& slot : old) {
    if (slot.row != 0) place(slot.row_id, slot.row);
  }
}

}  // namespace keldorn::sql
