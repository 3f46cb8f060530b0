// Orphaned region keys at open: creating an encrypted region fills its region key slot
// before its row commits, so a live slot can outlive a failed or interrupted create.
// Every live slot that no encrypted region row claims with the same slot and
// generation is erased; the erasures already done stay done when a later one fails,
// and the next open finishes the work.
#include <fmt/format.h>

#include <map>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/open/open_repairs.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

MemoryResult<void> erase_orphan_region_keys(MemoryEngine& engine) {
  Database& database = engine.database();
  DatabaseHandle session = engine.lock_session();
  auto live = database.list_live_region_slots();
  if (!live) return std::unexpected(MemoryError::database(std::move(live.error())));
  if (live->empty()) return {};

  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  auto rows = conn->query(
      "SELECT id, rsk_slot, rsk_gen FROM memory_regions WHERE encrypted = 1 AND rsk_slot IS NOT "
      "NULL",
      {});
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  // (slot, region id) to the generation its row claims.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t> claims;
  for (const auto& row : rows->rows) {
    const sql::Value& id = row[0];
    const sql::Value& slot = row[1];
    const sql::Value& generation = row[2];
    if (id.tag() != sql::ValueTag::Integer || id.as_integer() < 0) continue;
    if (slot.tag() != sql::ValueTag::Integer ||
        static_cast<std::uint64_t>(slot.as_integer()) > 0xFFFF'FFFFull) {
      continue;
    }
    if (generation.is_null()) continue;
    if (generation.tag() != sql::ValueTag::Integer) {
      return std::unexpected(MemoryError::text(
          fmt::format("expected integer key generation, got {}", sql::value_excerpt(generation))));
    }
    if (generation.as_integer() < 0) {
      return std::unexpected(MemoryError::text("key generation out of range"));
    }
    claims[{static_cast<std::uint32_t>(slot.as_integer()),
            static_cast<std::uint64_t>(id.as_integer())}] =
        static_cast<std::uint64_t>(generation.as_integer());
  }
  for (const auto& slot : *live) {
    auto claim = claims.find({slot.slot, slot.region_id});
    if (claim != claims.end() && claim->second == slot.generation) continue;
    auto erased = database.forget_region_key(session, slot.slot, slot.region_id, slot.generation);
    if (!erased) return std::unexpected(MemoryError::database(std::move(erased.error())));
  }
  conn.reset();
  return {};
}

}  // namespace keldorn::mem
