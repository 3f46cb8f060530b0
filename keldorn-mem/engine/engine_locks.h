// The memory engine's two locks and its write counter, kept once per database in the
// database's extension registry so that every engine over one database shares them.
// The pieces of the system name the two locks several ways; they are all these two:
//   session lock: writer_gate, engine_session_lock, the sealed-lifecycle lock, WriterGate;
//   write lock:   mutation_gate, memory_write_lock, the atom write lock.
// Order: the session lock, then the write lock, then the database's pin-map lock, the
// atom key store lock, last a region's cached-state write lock. Every engine operation
// takes the session lock before it opens its connection; the writes that the Parts
// name (single remember, forget, evict, link, unlink, evolve, recovery, similarity
// reconciliation) also take the write lock, after it, and hold both to their end.
// (The database core's begin_write flag is another thing: the single SQL writer.)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "keldorn/database.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

struct EngineLocks {
  mutable std::mutex session_lock;
  mutable std::mutex write_lock;
  // Advanced by one after each committed write on an encrypted region; recall's cached
  // sealed state is valid only while its stamp equals it.
  mutable std::atomic<std::uint64_t> write_counter{0};
};

// The database's engine locks, made on first use.
std::shared_ptr<const EngineLocks> engine_locks(Database& database);

// An engine operation's hold on the database, with its engine locks in hand as the engine
// keeps them: the handle keeps the session lock (and with `with_write_lock` the write
// lock too) until it is released or destroyed, and its pending work is the operation's
// retired list, released after the locks.
DatabaseHandle lock_engine_session(const std::shared_ptr<Database>& database,
                                   std::shared_ptr<const EngineLocks> locks, bool with_write_lock);

}  // namespace keldorn::mem
