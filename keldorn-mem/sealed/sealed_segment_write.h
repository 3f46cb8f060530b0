// The writer of an encrypted region's stored sealed segment, the form the load reads:
// the opened segment (the content fingerprint of the rows the entry was built from, as
// its rebuild read them, else of the rows as they are now; the default configuration's
// fingerprint, the kind dictionary and the index body) sealed under a fresh key bound to
// the segment id 0, the key wrapped into a fresh atom key slot owned by that id, the blob
// cut into the chunk tree, and
// the three key rows last, each step committed on its own. A segment already stored is
// dropped first; a failure part way tombstones the new slot and drops the new tree, and
// what a crash leaves behind recovery removes. Nothing is written when the atoms table
// no longer has the stamp the entry was built at. The caller holds the session lock, no
// SQL transaction open, and no lock of the region's sealed ANN cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

// Segments are persisted only for indexes of at least this many atoms.
inline constexpr std::uint64_t kPersistedSegmentMinimum = 2048;
inline constexpr std::size_t kSegmentChunkBytes = 1 << 20;
// The owner of every segment's key slot. Atom ids start at 1, so no atom can ever own
// it, and taking none from the atom id sequence leaves the ids of the atoms written
// after a rebuild one apart from the index's last, as the cache's growth limit counts
// them. Each segment has a slot and key of its own, so sharing the id binds no segment
// to another's key.
inline constexpr std::int64_t kSegmentOwnerId = 0;

// Persists the region's cached entry; false when the table changed and nothing was
// written.
MemoryResult<bool> persist_sealed_segment(DatabaseHandle& session, sql::Connection& conn,
                                          const Region& region, CancelFlag flag);

}  // namespace keldorn::mem
