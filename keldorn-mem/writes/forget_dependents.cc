#include "keldorn-mem/writes/forget_dependents.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/writes/atom_erasure.h"
#include "keldorn-mem/writes/forget_cascade.h"

namespace keldorn::mem {

namespace {

// The closure's list text holds only the decimal ids forget_cascade joined.
std::vector<std::int64_t> split_id_list(std::string_view list) {
  std::vector<std::int64_t> ids;
  const char* at = list.data();
  const char* end = list.data() + list.size();
  while (at < end) {
    std::int64_t id = 0;
    auto [next, ec] = std::from_chars(at, end, id);
    if (ec != std::errc()) break;
    ids.push_back(id);
    at = next < end && *next == ',' ? next + 1 : next;
  }
  return ids;
}

}  // namespace

MemoryResult<ForgetReport> forget_with_dependents(MemoryEngine& engine,
                                                  std::string_view region_name,
                                                  std::span<const std::int64_t> ids, bool force,
                                                  CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // Erasure reads rows only to find and remove them, and answers none of their content:
  // its reads go to a budget of their own, so an atom too large for any read, or a
  // region larger than a request's budget, can still be erased.
  UpkeepReadScope upkeep;
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  auto outcome = [&]() -> MemoryResult<ForgetOutcome> {
    DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    // The closure is read on the erasure's connection: inside a plaintext region's
    // transaction, and from the region's rows under the write lock held to the end.
    const ErasureSelection closure{
        .read = [&](sql::Connection& on) -> MemoryResult<std::optional<std::vector<std::int64_t>>> {
          ASSIGN_OR_RETURN(auto list, forget_cascade(engine, on, region, name, ids, force, flag));
          if (!list) return std::nullopt;
          return split_id_list(*list);
        },
        .source = AtomIds::RegionRows};
    auto removed = erase_region_atoms(session, *conn, region, closure, flag);
    if (!removed) {
      retire_region_on_not_found(engine, name, region.region_id, removed.error().kind(), session);
      return removed;
    }
    conn.reset();
    return removed;
  }();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return ForgetReport{.encrypted = region.encrypted(),
                      .rows_deleted = outcome->rows_deleted,
                      .erased_slots = std::move(outcome->erased_slots),
                      .immutable_skipped = {}};
}

}  // namespace keldorn::mem
