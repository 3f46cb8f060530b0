// The region session and the region stage prologue. A session is one count on the
// region in the database's region pin map, taken after the handle was revalidated on an
// engine connection under the engine's session lock (the sealed-lifecycle lock); the
// operation holds it to its end and drops it on every path. A stage takes its own
// connection the same way and then either keeps the session lock to its end (span
// form) or pins the region once more and releases the lock (pinned form). A stage or
// session that meets RegionNotFound takes the region's registry entry out (only when it
// still names the same region id) and destroys it after the lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/in_use_pins.h"

namespace keldorn::mem {

class RegionSession {
 public:
  explicit RegionSession(RegionPin pin) : pin_(std::move(pin)) {}
  std::int64_t region_id() const { return static_cast<std::int64_t>(pin_.region_id()); }

 private:
  RegionPin pin_;
};

// Fails with Interrupted when the flag is set before the call or once the handle was
// revalidated (the count is then removed again).
MemoryResult<RegionSession> begin_region_session(MemoryEngine& engine, std::string_view name,
                                                 const Region& region, CancelFlag flag);

// begin_region_session on a connection the caller holds (inside its own transaction, so
// the revalidation reads what the rest of that transaction reads) under the session
// lock `span` it holds and keeps.
MemoryResult<RegionSession> begin_region_session_on(MemoryEngine& engine, sql::Connection& conn,
                                                    std::string_view name, const Region& region,
                                                    CancelFlag flag, DatabaseHandle& span);

// A revalidation verdict the caller reached itself, settled under its session lock
// `span`: a RegionNotFound takes the registry entry out before it is returned.
MemoryResult<void> settle_revalidation(MemoryEngine& engine, std::string_view name,
                                       const Region& region, DatabaseHandle& span,
                                       MemoryResult<void> revalidated);

// The same once the caller has revalidated the handle itself, in the snapshot it reads
// its other rows from: `revalidated` is that verdict, and the flag is read only after
// the pin.
MemoryResult<RegionSession> begin_checked_region_session(MemoryEngine& engine,
                                                         std::string_view name,
                                                         const Region& region, CancelFlag flag,
                                                         DatabaseHandle& span,
                                                         MemoryResult<void> revalidated);

enum class StageForm { Span, Pinned };

// The form of a read of the region's atoms. Key erasure takes the session lock, so an
// encrypted region's read keeps it to the end (span form) and no key it checks or opens
// goes while it reads. A plaintext region has no atom keys: a region pin keeps its
// tables, and the lock is free for other work while the rows are read (pinned form).
inline StageForm read_stage_form(const RegionEntry& region) {
  return region.encrypted() ? StageForm::Span : StageForm::Pinned;
}

// One stage's connection on a revalidated region, with the session lock (span form) or a
// region pin (pinned form). Releasing it closes the connection and ends the span, and
// only then destroys a registry entry the stage took out.
class RegionStage {
 public:
  RegionStage(RegionStage&&) noexcept = default;
  RegionStage& operator=(RegionStage&&) noexcept = default;
  ~RegionStage();

  sql::Connection& connection() { return *connection_; }
  // The session lock of a span-form stage; null for a pinned one.
  DatabaseHandle* span() { return span_.get(); }
  // Settles a stage result: RegionNotFound takes the registry entry out first.
  template <class T>
  MemoryResult<T> settle(MemoryResult<T> result) {
    if (!result) evict_on(result.error());
    return result;
  }

 private:
  friend MemoryResult<RegionStage> open_region_stage(MemoryEngine&, std::string_view, const Region&,
                                                     StageForm);
  RegionStage(MemoryEngine& engine, std::string_view name, const Region& region,
              DatabaseHandle span);
  void evict_on(const MemoryError& error);

  MemoryEngine* engine_;
  std::string name_;
  std::int64_t region_id_;
  // Destroyed in reverse order: the connection, then the pin, then the span with the
  // retired entry in its pending work.
  std::unique_ptr<DatabaseHandle> span_;
  RegionPin pin_;
  EngineConnection connection_;
};

MemoryResult<RegionStage> open_region_stage(MemoryEngine& engine, std::string_view name,
                                            const Region& region, StageForm form);

}  // namespace keldorn::mem
