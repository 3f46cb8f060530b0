// The memory engine: the one object through which every memory operation runs, opened
// once over a shared Database (open_engine, open/open_engine.h) and kept until the
// server stops. It holds
// the database handle, the registry of opened regions, its two erasure hooks, the
// reranker slot, two bookkeeping maps (highest atom ids per atoms table, in-memory
// access records), the regions whose sealed segment waits to be written, and a pool of
// idle connections: each operation takes one (open_connection) and gives it back by
// dropping it before returning.
// Locks: the reranker slot's reader-writer lock, the registry mutex, the two map mutexes
// and the waiting regions' mutex are each held briefly and never two at once, never
// across SQL. The engine's session and write locks live with the database
// (engine_locks.h). Any thread may call it; the server's worker thread is the one that
// does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "keldorn-mem/engine/connection_pool.h"
#include "keldorn-mem/engine/engine_locks.h"
#include "keldorn-mem/engine/erasure_hooks.h"
#include "keldorn-mem/engine/region_registry.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-mem/models/reranker.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

// The attached cross-encoder and the reciprocal-rank-fusion constant k.
struct RerankerSlot {
  std::shared_ptr<const Reranker> reranker;
  float k = 20.0f;
};

// One atom's in-memory access record: the latest access and the count of accesses.
struct AccessRecord {
  std::int64_t last_access = 0;
  std::uint32_t count = 0;
};
// Per region id, per atom id.
using AccessRecords =
    std::unordered_map<std::int64_t, std::unordered_map<std::int64_t, AccessRecord>>;

// The highest atom id of each region in one atoms table, as read for one database file.
struct TableAtomIds {
  std::uint64_t file_id = 0;
  std::unordered_map<std::int64_t, std::int64_t> highest;
};

class MemoryEngine {
  struct Private {};

 public:
  static constexpr float kReciprocalRankFusionK = 20.0f;

  MemoryEngine(Private, std::shared_ptr<Database> database);
  ~MemoryEngine();
  MemoryEngine(const MemoryEngine&) = delete;
  MemoryEngine& operator=(const MemoryEngine&) = delete;

  // Creates or checks the memory schema and wires the registry and hooks. Only
  // open_engine calls it, and runs the repairs at open on the engine before anyone else
  // sees it.
  static MemoryResult<std::shared_ptr<MemoryEngine>> create(std::shared_ptr<Database> database);

  Database& database() const { return *database_; }
  const std::shared_ptr<Database>& shared_database() const { return database_; }
  RegionRegistry& regions() const { return *regions_; }
  const EngineLocks& locks() const { return *locks_; }

  // A connection on the engine's database, idle or new, for the caller alone until it
  // drops it.
  MemoryResult<EngineConnection> open_connection() const;
  // The session lock (with `with_write_lock` also the write lock), as a handle whose
  // pending work is the operation's retired list.
  DatabaseHandle lock_session(bool with_write_lock = false) const {
    return lock_engine_session(database_, locks_, with_write_lock);
  }

  // Keeps `reranker` with k = 20; the previous one is released after the lock.
  void attach_reranker(std::shared_ptr<const Reranker> reranker);
  // A copy of the slot, or none before attach_reranker.
  std::optional<RerankerSlot> reranker() const;

  // Runs `visit` on the access records under their mutex (recall writes, evict reads).
  template <class Visit>
  decltype(auto) with_access_records(Visit&& visit) {
    std::lock_guard guard(access_mutex_);
    return std::forward<Visit>(visit)(access_records_);
  }
  // Runs `visit` on the highest-atom-id map (keyed by atoms-table name) under its mutex.
  template <class Visit>
  decltype(auto) with_atom_id_cache(Visit&& visit) {
    std::lock_guard guard(atom_id_mutex_);
    return std::forward<Visit>(visit)(atom_id_cache_);
  }
  // Runs `visit` on the names of the regions whose rebuilt index waits to be stored,
  // under their mutex (deferred_segment_writes.h).
  template <class Visit>
  decltype(auto) with_pending_segments(Visit&& visit) {
    std::lock_guard guard(pending_segments_mutex_);
    return std::forward<Visit>(visit)(pending_segments_);
  }

 private:
  MemoryResult<void> create_schema();
  void register_hooks();

  std::shared_ptr<Database> database_;
  std::shared_ptr<RegionRegistry> regions_ = std::make_shared<RegionRegistry>();
  std::shared_ptr<RegionErasureHook> region_hook_;
  std::shared_ptr<AtomErasureHook> atom_hook_;
  mutable std::shared_mutex reranker_lock_;
  std::optional<RerankerSlot> reranker_;
  std::mutex atom_id_mutex_;
  std::unordered_map<std::string, TableAtomIds> atom_id_cache_;
  std::mutex access_mutex_;
  AccessRecords access_records_;
  std::mutex pending_segments_mutex_;
  std::vector<std::string> pending_segments_;
  std::shared_ptr<const EngineLocks> locks_;
  std::shared_ptr<ConnectionPool> connections_;
};

// The wall clock in microseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
std::int64_t now_micros();

// The eleven statements of the memory schema, in order.
std::span<const std::string_view> memory_schema_statements();

}  // namespace keldorn::mem
