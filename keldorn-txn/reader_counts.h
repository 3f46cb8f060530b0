// How many read snapshots are open on each commit, for the oldest-reader horizon of
// page reuse. Snapshots open and close once a statement, nearly always on one of a few
// recent commits, so the counts of up to kInline commits live in the object itself and
// opening or closing costs no allocation; further commits spill to an ordered map. The
// caller holds the manager's lock around every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace keldorn::txn {

class ReaderCounts {
 public:
  static constexpr std::size_t kInline = 8;

  void open(std::uint64_t txn_id) {
    ++opened_;
    Slot* free_slot = nullptr;
    for (Slot& slot : slots_) {
      if (slot.count != 0 && slot.txn_id == txn_id) {
        ++slot.count;
        return;
      }
      if (slot.count == 0 && free_slot == nullptr) free_slot = &slot;
    }
    // A commit already spilled stays there until its last snapshot closes, so its
    // count is never split over two places.
    if (auto it = spilled_.find(txn_id); it != spilled_.end()) {
      ++it->second;
      return;
    }
    if (free_slot != nullptr) {
      *free_slot = Slot{txn_id, 1};
      return;
    }
    ++spilled_[txn_id];
  }

  // Closes one snapshot of the commit; a commit with none open is left as it is.
  void close(std::uint64_t txn_id) {
    for (Slot& slot : slots_) {
      if (slot.count != 0 && slot.txn_id == txn_id) {
        --slot.count;
        return;
      }
    }
    if (auto it = spilled_.find(txn_id); it != spilled_.end() && --it->second == 0) {
      spilled_.erase(it);
    }
  }

  // The oldest commit with a snapshot open, or none.
  std::optional<std::uint64_t> oldest() const {
    std::optional<std::uint64_t> out;
    if (!spilled_.empty()) out = spilled_.begin()->first;
    for (const Slot& slot : slots_) {
      if (slot.count != 0 && (!out || slot.txn_id < *out)) out = slot.txn_id;
    }
    return out;
  }

  // Snapshots open on the commit.
  std::uint64_t count(std::uint64_t txn_id) const {
    for (const Slot& slot : slots_) {
      if (slot.count != 0 && slot.txn_id == txn_id) return slot.count;
    }
    auto it = spilled_.find(txn_id);
    return it == spilled_.end() ? 0 : it->second;
  }

  // Snapshots opened over the object's life: what a caller's reads cost in snapshots.
  std::uint64_t opened() const { return opened_; }

 private:
  struct Slot {
    std::uint64_t txn_id = 0;
    std::uint64_t count = 0;
  };
  std::array<Slot, kInline> slots_{};
  std::map<std::uint64_t, std::uint64_t> spilled_;
  std::uint64_t opened_ = 0;
};

}  // namespace keldorn::txn
