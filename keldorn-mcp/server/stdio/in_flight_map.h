// The requests that carry a valid id and are neither answered nor dropped. Every such
// request is answered or cancelled exactly once: both go through a compare-and-swap on
// the entry's state, so a cancellation racing the worker's answer has one winner. The
// map's hash is keyed from the OS random source when the map is made, so a client cannot
// pick ids that collide.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-mcp/protocol/request_id.h"

namespace keldorn::mcp {

enum class EntryState : std::uint8_t { Pending = 0, Answered = 1, Cancelled = 2 };

class InFlightEntry {
 public:
  explicit InFlightEntry(bool cancellable)
      : cancellation_flag_(std::make_shared<buffer::CancelFlag>(0)), cancellable_(cancellable) {}

  const buffer::SharedCancelFlag& cancellation_flag() const { return cancellation_flag_; }
  bool cancellable() const { return cancellable_; }
  EntryState state() const { return state_.load(std::memory_order_acquire); }

  // Pending → answered; false when the entry was cancelled (or answered) first.
  bool mark_answered();
  // Pending → cancelled and the flag set; refused for an entry that is not cancellable.
  bool cancel();

 private:
  bool switch_from_pending(EntryState to);

  buffer::SharedCancelFlag cancellation_flag_;
  std::atomic<EntryState> state_{EntryState::Pending};
  bool cancellable_;
};

using SharedEntry = std::shared_ptr<InFlightEntry>;

class InFlightMap {
 public:
  // Keys the hash from the OS random source; a failing source falls back to the clock,
  // which still varies per process.
  InFlightMap();

  // A fresh pending entry under `id`, or null when the id is already in flight.
  SharedEntry insert(const RequestId& id, bool cancellable);
  // Removes `id` only while the map still holds this very entry for it.
  void remove(const RequestId& id, const InFlightEntry* entry);
  void cancel_by_id(const RequestId& id);
  void cancel_all();
  bool contains(const RequestId& id) const;
  std::size_t size() const;

 private:
  struct KeyedHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const RequestId& id) const;
  };

  mutable std::mutex mutex_;
  std::unordered_map<RequestId, SharedEntry, KeyedHash> entries_;
};

}  // namespace keldorn::mcp
