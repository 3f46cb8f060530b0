/*
 * Replaces one atom's payload by one of two paths, chosen by whether the region is encrypted. Both
 * look the region up by its folded name, then validate it again under the session lock on the new
 * connection before writing. Failures also go to the engine's helpers, which may drop the region
 * it holds.
 */
#include "keldorn-mem/writes/update_payload.h"

#include <memory>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/plaintext/plaintext_payload_update.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_payload_update.h"

namespace keldorn::mem {

MemoryResult<bool> update_payload(MemoryEngine& engine, std::string_view region_name,
                                  std::int64_t atom_id, const sql::JsonTree& payload) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  const std::int64_t now = now_micros();
  if (region.encrypted()) {
    DatabaseHandle session = engine.lock_session();
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    // The lambda catches the early return of TRY, so a failed revalidation lands in `changed` like
    // a failed update and both reach the retire step below.
    auto changed = [&]() -> MemoryResult<bool> {
      TRY(revalidate_region(engine, *conn, region, name));
      return update_sealed_payload(engine, session, *conn, region, name, atom_id, payload, now,
                                   flag);
    }();
    if (!changed) {
      retire_region_on_not_found(engine, name, region.region_id, changed.error().kind(), session);
    }
    conn.reset();
    return changed;
  }
  const std::string payload_text = compact_json(payload);
  auto session = std::make_unique<DatabaseHandle>(engine.lock_session());
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), *session);
    return std::unexpected(std::move(valid.error()));
  }
  // Pinned while the session is still held, so there is no moment at which the region is neither
  // locked nor pinned. The update then runs without the session lock.
  RegionPin pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
  session.reset();
  auto changed = evict_region_on_result(
      engine, name, region.region_id,
      update_plaintext_payload(*conn, region, name, atom_id, payload_text, now, flag));
  conn.reset();
  return changed;
}

}  // namespace keldorn::mem
