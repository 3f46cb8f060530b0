/*
 * Finds the region by its folded name, confirms under the session lock that it still exists, then
 * hands the ids over in chunks to the check for its kind, which appends its attestations to one
 * list. An error in any chunk drops the whole list.
 */
#include "keldorn-mem/reads/verify.h"

#include <memory>
#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/id_chunks.h"
#include "keldorn-mem/plaintext/plaintext_verify.h"
#include "keldorn-mem/sealed/sealed_verify.h"

namespace keldorn::mem {

MemoryResult<std::vector<AtomAttestation>> verify_atoms(MemoryEngine& engine,
                                                        std::string_view region_name,
                                                        std::span<const std::int64_t> ids) {
  // This pointer keeps the flag alive; the plain one below is only borrowed from it.
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  if (ids.empty()) return std::vector<AtomAttestation>{};
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  // Held by pointer so that the plaintext branch can give up the lock early.
  auto session = std::make_unique<DatabaseHandle>(engine.lock_session());
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  // The entry was looked up before the lock was taken, so it is checked again here.
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), *session);
    return std::unexpected(std::move(valid.error()));
  }
  // Each kind judges a chunk of ids its own way; the chunks and the list are common.
  const auto verify_chunks = [&](auto verify_chunk) -> MemoryResult<std::vector<AtomAttestation>> {
    std::vector<AtomAttestation> out;
    out.reserve(ids.size());
    TRY(for_each_id_chunk(
        ids, flag, [&](std::span<const std::int64_t> chunk) { return verify_chunk(chunk, out); }));
    return out;
  };
  MemoryResult<std::vector<AtomAttestation>> verdicts;
  if (region.encrypted()) {
    verdicts = verify_chunks([&](std::span<const std::int64_t> chunk, auto& out) {
      return verify_sealed_chunk(engine.database(), *conn, region, chunk, flag, out);
    });
  } else {
    // The pin is taken before the lock is released, so the region is never left without either.
    RegionPin pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
    session.reset();
    verdicts = verify_chunks([&](std::span<const std::int64_t> chunk, auto& out) {
      return verify_plaintext_chunk(*conn, region, chunk, flag, out);
    });
  }
  conn.reset();
  session.reset();
  // A late cancellation replaces a finished list, but not an earlier error.
  if (verdicts && cancel_requested(flag)) return std::unexpected(interrupted_error());
  return verdicts;
}

}  // namespace keldorn::mem
