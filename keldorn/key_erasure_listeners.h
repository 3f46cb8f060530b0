// The database's erasure listeners: owners (the memory engine) register to hear which
// atom keys or region keys were erased and hand back follow-up work, which the database
// only moves into the calling session's pending list; it never looks inside. The lists
// hold weak references, so a registration never keeps a listener alive, and an entry
// whose listener has gone is dropped the next time its list is used. A listener runs
// with no lock of the database held, this list's own lock included.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace keldorn {

// Follow-up work of an erasure; what it does when it is released is its producer's.
class ErasureWork {
 public:
  virtual ~ErasureWork() = default;
};

using ErasureWorkList = std::vector<std::unique_ptr<ErasureWork>>;

class AtomErasureListener {
 public:
  virtual ~AtomErasureListener() = default;
  // Told the atom ids of a tombstone batch, whether it succeeded or failed.
  virtual ErasureWorkList on_atoms_erased(std::span<const std::uint64_t> atom_ids) = 0;
};

class RegionErasureListener {
 public:
  virtual ~RegionErasureListener() = default;
  // Told the region id of a region key erasure; may return one work item or none.
  virtual std::unique_ptr<ErasureWork> on_region_erased(std::uint64_t region_id) = 0;
};

class ErasureListeners {
 public:
  void add_atom_listener(std::weak_ptr<AtomErasureListener> listener);
  void add_region_listener(std::weak_ptr<RegionErasureListener> listener);

  // Calls every live atom listener in registration order and concatenates their work.
  ErasureWorkList notify_atom_erasure(std::span<const std::uint64_t> atom_ids);
  // Calls every live region listener in registration order; keeps the items returned.
  ErasureWorkList notify_region_erasure(std::uint64_t region_id);

 private:
  std::mutex atom_mutex_;
  std::vector<std::weak_ptr<AtomErasureListener>> atom_listeners_;
  std::mutex region_mutex_;
  std::vector<std::weak_ptr<RegionErasureListener>> region_listeners_;
};

}  // namespace keldorn
