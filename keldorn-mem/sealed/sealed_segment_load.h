// The load of an encrypted region's stored sealed segment: its three key rows, the atom
// key slot they name (live, owned by the segment id, at the recorded generation), the
// chunk tree whose count row and chunks concatenate to the sealed blob, the blob opened
// under the slot's key and bound to the segment id, its layout and body, the lorix
// configuration it was built under, and the rows it indexed, proved current by the
// content fingerprint while their vectors and opened rows are filled in. A segment that
// fails a check gives a reason (the caller drops it and rebuilds); only the key rows'
// read, the fingerprint scan, the table check, a failed allocation and cancellation are
// errors. Runs under the region's sealed ANN cache write lock and the session lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"

namespace keldorn::mem {

struct SealedSegmentLoad {
  // Set when the segment loaded.
  std::unique_ptr<SealedAnnEntry> entry;
  // Set when a segment exists but is not used.
  std::string reason;

  bool absent() const { return entry == nullptr && reason.empty(); }
};

MemoryResult<SealedSegmentLoad> load_sealed_segment(sql::Connection& conn, Database& database,
                                                    const Region& region,
                                                    std::uint64_t write_generation,
                                                    const AtomsTableIdentity& stamp,
                                                    CancelFlag flag);

}  // namespace keldorn::mem
