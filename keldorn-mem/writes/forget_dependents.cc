#include "keldorn-mem/writes/forget_dependents.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/sealed/segment_key_records.h"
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

MemoryResult<ForgetOutcome> forget_sealed_closure(MemoryEngine& engine, DatabaseHandle& session,
                                                  sql::Connection& conn, const Region& region,
                                                  std::string_view name,
                                                  std::span<const std::int64_t> ids, bool force,
                                                  CancelFlag flag) {
  ASSIGN_OR_RETURN(auto closure, forget_cascade(engine, conn, region, name, ids, force, flag));
  if (!closure) return ForgetOutcome{};
  const std::vector<std::int64_t> closure_ids = split_id_list(*closure);
  ASSIGN_OR_RETURN(auto refs,
                   select_atom_key_slots(conn, region.region_id, region.atoms_table, closure_ids));
  TRY(check_atoms_not_pinned(engine.database(), refs));
  // The last point at which the cascade can stop: from here the segment, the keys and
  // the rows go to their end.
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  TRY(drop_sealed_ann_segment(session, conn, region.region_id, region.atoms_table));
  ASSIGN_OR_RETURN(auto erased, erase_atom_keys(session, refs));
  ASSIGN_OR_RETURN(auto rows, delete_atoms_uncancellable(conn, region.region_id, region.atoms_table,
                                                         ref_atom_ids(refs), AtomIds::RegionRows));
  return ForgetOutcome{.rows_deleted = rows, .erased_slots = std::move(erased)};
}

MemoryResult<ForgetOutcome> forget_plaintext_closure(MemoryEngine& engine, sql::Connection& conn,
                                                     const Region& region, std::string_view name,
                                                     std::span<const std::int64_t> ids, bool force,
                                                     CancelFlag flag) {
  if (auto begin = conn.execute_sql("BEGIN"); !begin) {
    return std::unexpected(from_sql_error(std::move(begin.error())));
  }
  auto deleted = [&]() -> MemoryResult<std::uint64_t> {
    ASSIGN_OR_RETURN(auto closure, forget_cascade(engine, conn, region, name, ids, force, flag));
    if (!closure) return std::uint64_t{0};
    return delete_atoms_with_dependents(conn, region.region_id, region.atoms_table,
                                        split_id_list(*closure));
  }();
  if (!deleted) {
    (void)conn.execute_sql("ROLLBACK");
    return std::unexpected(std::move(deleted.error()));
  }
  if (auto commit = conn.execute_sql("COMMIT"); !commit) {
    (void)conn.execute_sql("ROLLBACK");
    return std::unexpected(from_sql_error(std::move(commit.error())));
  }
  return ForgetOutcome{.rows_deleted = *deleted, .erased_slots = {}};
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
  // The dropped cache outlives the locks, so its release never runs under them.
  std::unique_ptr<SealedCacheState> dropped_cache;
  auto outcome = [&]() -> MemoryResult<ForgetOutcome> {
    DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
    ASSIGN_OR_RETURN(auto conn, engine.open_connection());
    auto removed =
        region.encrypted()
            ? forget_sealed_closure(engine, session, *conn, region, name, ids, force, flag)
            : forget_plaintext_closure(engine, *conn, region, name, ids, force, flag);
    if (!removed) {
      retire_region_on_not_found(engine, name, region.region_id, removed.error().kind(), session);
      return removed;
    }
    dropped_cache = region.sealed_cache->take();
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
