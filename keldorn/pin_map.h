// A count of pins per id behind its own lock: regions or atoms that a running operation
// is using and that must not be erased meanwhile. An id has an entry exactly while its
// count is above zero. Every call takes and releases the lock; none holds it on return.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

namespace keldorn {

class PinMap {
 public:
  void pin(std::uint64_t id);
  // Pins every id in list order; an id listed twice is pinned twice.
  void pin_all(std::span<const std::uint64_t> ids);
  // Releases one pin; an id without an entry is left alone.
  void unpin(std::uint64_t id);
  // Releases one pin per listed id, skipping ids without an entry.
  void unpin_all(std::span<const std::uint64_t> ids);

  bool pinned(std::uint64_t id) const;
  // The first id of the list, in list order, that is pinned.
  std::optional<std::uint64_t> first_pinned(std::span<const std::uint64_t> ids) const;
  std::uint64_t count(std::uint64_t id) const;
  bool empty() const;

 private:
  void unpin_locked(std::uint64_t id);

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::uint64_t> counts_;
};

}  // namespace keldorn
