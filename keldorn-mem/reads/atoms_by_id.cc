/*
 * Reads the wanted atoms into a map keyed by id, then takes them out in the order of the request.
 * The map is needed because rows are stored under the id they carry, not under their place in the
 * request. The session lock is held from before the revalidation, and the region's kind decides
 * whether it is kept through the read or exchanged for a pin. Failures are held in `read` until
 * the registry has been dealt with and the connection closed.
 */
#include "keldorn-mem/reads/atoms_by_id.h"

#include <algorithm>
#include <unordered_map>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/unexpired_rows.h"
#include "keldorn-mem/reads/atom_rows.h"
#include "keldorn/in_use_pins.h"

namespace keldorn::mem {

namespace {

using AtomMap = std::unordered_map<std::int64_t, ProtectedHit>;

MemoryResult<AtomMap> read_chunks(Database& db, sql::Connection& conn, const Region& region,
                                  std::span<const std::int64_t> ids, CancelFlag flag) {
  AtomRows atoms(db, region);
  AtomMap found;
  TRY(read_unexpired_rows(conn, region, atoms.columns(), ids, flag,
                          [&](const std::vector<sql::Row>& rows) -> MemoryResult<void> {
                            // Each chunk is a new result, so its keys must be bound before row
                            // indexes start again at 0.
                            TRY(atoms.bind(rows));
                            for (std::size_t i = 0; i < rows.size(); ++i) {
                              if (cancel_requested(flag))
                                return std::unexpected(interrupted_error());
                              ASSIGN_OR_RETURN(auto atom, atoms.atom(i, rows[i]));
                              if (!atom) continue;
                              const std::int64_t id = atom->content().id;
                              found.insert_or_assign(id, std::move(*atom));
                            }
                            return {};
                          }));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return found;
}

}  // namespace

MemoryResult<std::vector<std::optional<ProtectedHit>>> read_atoms_by_id(
    MemoryEngine& engine, std::string_view region_name, std::span<const std::int64_t> ids) {
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  DatabaseHandle session = engine.lock_session();
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  MemoryResult<AtomMap> read;
  RegionPin pin;
  if (auto current = revalidate_region(engine, *conn, region, name); !current) {
    read = std::unexpected(std::move(current.error()));
  } else if (region.encrypted()) {
    read = read_chunks(engine.database(), *conn, region, ids, flag);
  } else {
    // A plaintext read needs no key, so the pin alone keeps the region from going.
    pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
    // Releasing only after the pin is taken leaves no moment in which the region is held by
    // neither.
    session.release();
    read = read_chunks(engine.database(), *conn, region, ids, flag);
  }
  // A failed plaintext read arrives here without the lock, while a failed revalidation or
  // encrypted read still holds it, so the lock's state picks the matching cleanup.
  if (!read) {
    if (session.holds_lock()) {
      retire_region_on_not_found(engine, name, region.region_id, read.error().kind(), session);
    } else {
      evict_region_on_not_found(engine, name, region.region_id, read.error().kind());
    }
  }
  // The connection is closed while the lock or the pin still covers the region; both are given up
  // only afterwards.
  conn->close();
  session.release();
  pin = RegionPin();
  if (!read) return std::unexpected(std::move(read.error()));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  std::vector<std::optional<ProtectedHit>> answers;
  answers.reserve(ids.size());
  for (std::int64_t id : ids) {
    // Extracting moves the atom out without a copy and removes its entry. For ids {5, 9, 5} the
    // second 5 therefore finds nothing and is answered with none.
    auto node = read->extract(id);
    answers.push_back(node ? std::optional<ProtectedHit>(std::move(node.mapped())) : std::nullopt);
  }
  return answers;
}

}  // namespace keldorn::mem
