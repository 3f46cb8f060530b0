/*
 * Looks the region up, checks it again on a new connection under the session lock, and then reads
 * it by the sealed or the plaintext path. The two paths differ in how long they hold that lock.
 */
#include "keldorn-mem/reads/fetch.h"

#include <memory>
#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/plaintext/plaintext_fetch.h"
#include "keldorn-mem/sealed/sealed_fetch.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> fetch_atoms(MemoryEngine& engine,
                                                    std::string_view region_name,
                                                    const FetchRequest& request) {
  const auto shared_flag = engine.database().current_cancellation();
  // `flag` only borrows from `shared_flag`, which therefore has to live to the end of the call.
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  // Answered after the lookup, so a failed lookup is still reported when the limit is zero.
  if (request.limit == 0) return std::vector<ProtectedHit>{};
  auto session = std::make_unique<DatabaseHandle>(engine.lock_session());
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), *session);
    return std::unexpected(std::move(valid.error()));
  }
  const std::int64_t now = now_micros();
  MemoryResult<std::vector<ProtectedHit>> hits;
  if (region.encrypted()) {
    hits = fetch_sealed(engine.database(), *conn, region, request, now, flag);
    if (!hits) {
      retire_region_on_not_found(engine, name, region.region_id, hits.error().kind(), *session);
    }
  } else {
    // The pin is taken before the lock is released, leaving no gap between the two, and it lasts
    // until the plaintext read has ended.
    RegionPin pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
    session.reset();
    hits = evict_region_on_result(engine, name, region.region_id,
                                  fetch_plaintext(*conn, region, request, now, flag));
  }
  // The connection goes before the lock. On the plaintext path the lock is already gone and the
  // second reset does nothing.
  conn.reset();
  session.reset();
  if (hits && cancel_requested(flag)) return std::unexpected(interrupted_error());
  return hits;
}

}  // namespace keldorn::mem
