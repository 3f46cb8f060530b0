/*
 * Erases the selected atoms by the stage that fits the region's kind, then retires the region's
 * cached sealed state. A plaintext region passes the selection straight to its delete, while an
 * encrypted one first reads it into ids.
 */
#include "keldorn-mem/writes/atom_erasure.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/erasure_hooks.h"
#include "keldorn-mem/plaintext/plaintext_atom_erasure.h"
#include "keldorn-mem/sealed/sealed_atom_erasure.h"

namespace keldorn::mem {

namespace {

MemoryResult<ForgetOutcome> erase_by_kind(DatabaseHandle& session, sql::Connection& conn,
                                          const Region& region, const ErasureSelection& selection,
                                          CancelFlag flag) {
  if (!region.encrypted()) {
    ASSIGN_OR_RETURN(auto rows, forget_plaintext_atoms(conn, region, selection, flag));
    return ForgetOutcome{.rows_deleted = rows, .erased_slots = {}};
  }
  ASSIGN_OR_RETURN(auto ids, selection.read(conn));
  // A selection without ids is a success with a default outcome, so the caller still goes on to
  // retire the cache.
  if (!ids) return ForgetOutcome{};
  return erase_sealed_atoms(session, conn, region, *ids, flag);
}

}  // namespace

MemoryResult<ForgetOutcome> erase_region_atoms(DatabaseHandle& session, sql::Connection& conn,
                                               const Region& region,
                                               const ErasureSelection& selection, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto outcome, erase_by_kind(session, conn, region, selection, flag));
  // Runs for both kinds of region, so sealed_cache has to be non-null on a plaintext region as
  // well.
  retire_sealed_cache(*region.sealed_cache, session);
  return outcome;
}

}  // namespace keldorn::mem
