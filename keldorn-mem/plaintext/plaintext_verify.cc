/*
 * One select asks for the whole chunk, the ids that come back are collected in a set, and the
 * chunk itself is then walked for the verdicts, so neither the order of the rows nor their number
 * shapes the output.
 */
#include "keldorn-mem/plaintext/plaintext_verify.h"

#include <set>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/id_chunks.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

MemoryResult<void> verify_plaintext_chunk(sql::Connection& conn, const Region& region,
                                          std::span<const std::int64_t> chunk, CancelFlag flag,
                                          std::vector<AtomAttestation>& out) {
  ASSIGN_OR_RETURN(auto rows,
                   select_region_ids(conn, "id", region.atoms_table, region.region_id, chunk));
  std::set<std::int64_t> present;
  for (const auto& row : rows.rows) {
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    present.insert(id);
  }
  // A repeated id gets a verdict each time it occurs; an interruption leaves the verdicts appended
  // so far in `out`.
  for (std::int64_t id : chunk) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    out.push_back({.atom_id = id,
                   .verdict = present.contains(id) ? IntegrityVerdict::PlaintextUnattested
                                                   : IntegrityVerdict::Missing});
  }
  return {};
}

}  // namespace keldorn::mem
