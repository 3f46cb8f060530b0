/*
 * Runs the selection and the delete as one transaction body, the ids read by the first going
 * straight to the second, after one cancellation check made before the transaction starts.
 */
#include "keldorn-mem/plaintext/plaintext_atom_erasure.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/write_steps.h"

namespace keldorn::mem {

MemoryResult<std::uint64_t> forget_plaintext_atoms(sql::Connection& conn, const Region& region,
                                                   const ErasureSelection& selection,
                                                   CancelFlag flag) {
  TRY(check_cancelled(flag));
  return run_in_transaction(conn, [&]() -> MemoryResult<std::uint64_t> {
    ASSIGN_OR_RETURN(auto ids, selection.read(conn));
    // No id list is a success with count 0, returned before any delete is issued.
    if (!ids) return std::uint64_t{0};
    return delete_atoms_with_dependents(conn, region.region_id, region.atoms_table, *ids,
                                        selection.source);
  });
}

}  // namespace keldorn::mem
