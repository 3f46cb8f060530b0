/*
 * Evicts atoms of a region in two stages: a policy selects ids, then the shared erasure removes
 * them. Selection combines the stored rows with a snapshot of the access records held in memory,
 * since the stored access columns alone may lag behind. Both stages run on one connection under
 * the session and write locks, taken before the region is revalidated and kept until the
 * connection is closed, so the ids still fit the rows when they are erased.
 */
#include "keldorn-mem/writes/evict.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/sealed/sealed_payload_scan.h"
#include "keldorn-mem/writes/atom_erasure.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

namespace {

using RecordSnapshot = std::unordered_map<std::int64_t, AccessRecord>;

// Expects the id in the first column. The flag is asked once per row and once more after the loop,
// so a cancelled read never returns a partial or complete list.
MemoryResult<std::vector<std::int64_t>> read_ids(const sql::QueryResult& result, CancelFlag flag) {
  std::vector<std::int64_t> ids;
  ids.reserve(result.rows.size());
  for (const auto& row : result.rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    ids.push_back(id);
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return ids;
}

MemoryResult<sql::QueryResult> run_query(sql::Connection& conn, std::string_view text,
                                         std::span<const sql::Value> params) {
  auto result = conn.query(text, params);
  if (!result) return std::unexpected(from_sql_error(std::move(result.error())));
  return std::move(*result);
}

// Ranks the mutable atoms by their merged access data and returns the ids of the least recently
// used ones, as many as lru_evict_count allows. Immutable atoms are neither evicted nor counted
// towards the kept fraction.
MemoryResult<std::vector<std::int64_t>> select_lru(sql::Connection& conn, const Region& region,
                                                   float keep_fraction,
                                                   const RecordSnapshot& records, CancelFlag flag) {
  const sql::Value region_id = sql::Value::integer(region.region_id);
  // The candidates are every mutable atom, so their number is the count the kept
  // fraction applies to: one walk of the region gives both.
  ASSIGN_OR_RETURN(auto rows,
                   run_query(conn,
                             fmt::format("SELECT id, accessed_at, access_count FROM {} WHERE "
                                         "region_id = $1 AND immutable = 0",
                                         region.atoms_table),
                             {&region_id, 1}));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::int64_t evict_count =
      lru_evict_count(static_cast<std::int64_t>(rows.rows.size()), keep_fraction);
  // Small regions often end here: 3 atoms with a keep fraction of 0.75 give 0.75, which rounds
  // down to no eviction.
  if (evict_count < 1) return std::vector<std::int64_t>{};
  std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> candidates;
  candidates.reserve(rows.rows.size());
  for (const auto& row : rows.rows) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    ASSIGN_OR_RETURN(auto accessed, stored_timestamp(row[1]));
    ASSIGN_OR_RETURN(auto stored_count, expect_integer(row[2]));
    // A negative stored count is treated as zero, as the cast would otherwise turn it into a huge
    // one.
    auto accesses = static_cast<std::uint32_t>(std::max<std::int64_t>(stored_count, 0));
    // The later of the two access times wins and the counts add up: a row with time 100 and count
    // 2, with a record of time 150 and count 3, ranks as time 150 and count 5.
    if (auto record = records.find(id); record != records.end()) {
      accessed = std::max(accessed, record->second.last_access);
      accesses += record->second.count;  // wraps, as the count does in memory
    }
    candidates.emplace_back(accessed, accesses, id);
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // Tuples compare from left to right: oldest access first, then fewest accesses, then lowest id.
  // The unique id makes the order, and so the choice, repeatable.
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::int64_t> ids;
  // The evict count comes from float arithmetic, which can round a large row count up, so it is
  // capped at the number of candidates before indexing.
  const auto take =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(evict_count), candidates.size());
  for (std::uint64_t i = 0; i < take; ++i) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    ids.push_back(std::get<2>(candidates[i]));
  }
  return ids;
}

// Maps each policy to the ids it selects and changes nothing itself. Apart from a purge, the
// queries written here leave out immutable atoms.
MemoryResult<std::vector<std::int64_t>> select_ids(MemoryEngine& engine, sql::Connection& conn,
                                                   const Region& region, const EvictPolicy& policy,
                                                   const RecordSnapshot& records, CancelFlag flag) {
  // A payload in an encrypted region cannot be matched by SQL, so this case goes to a scan of the
  // sealed payloads before the visit below.
  if (const auto* predicate = std::get_if<PredicateMatchPolicy>(&policy);
      predicate && region.encrypted()) {
    return select_sealed_matches(engine.database(), conn, region, predicate->predicate, flag);
  }
  const std::int64_t now = now_micros();
  const sql::Value region_id = sql::Value::integer(region.region_id);
  const std::string& table = region.atoms_table;
  return std::visit(
      [&](const auto& p) -> MemoryResult<std::vector<std::int64_t>> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, StalePolicy>) {
          std::int64_t cutoff = 0;
          // A very large age would overflow the subtraction, which is undefined for signed
          // integers, so it is reported as an error. With now = 1000 and an age of 400 the cutoff
          // is 600: an atom created at 599 is stale, one created at 600 is not.
          if (__builtin_sub_overflow(now, p.older_than_micros, &cutoff)) {
            return std::unexpected(MemoryError::text("stale eviction cutoff is out of range"));
          }
          const sql::Value params[] = {region_id, sql::Value::timestamp(cutoff)};
          ASSIGN_OR_RETURN(auto rows,
                           run_query(conn,
                                     fmt::format("SELECT id FROM {} WHERE region_id = $1 AND "
                                                 "immutable = 0 AND access_count = 0 AND "
                                                 "created_at < $2",
                                                 table),
                                     params));
          ASSIGN_OR_RETURN(auto ids, read_ids(rows, flag));
          // An atom with a record in memory has been accessed even if its stored access_count is
          // still 0, so it does not count as stale.
          if (!records.empty()) {
            std::erase_if(ids, [&](std::int64_t id) { return records.contains(id); });
          }
          return ids;
        } else if constexpr (std::is_same_v<P, LruPolicy>) {
          return select_lru(conn, region, p.keep_fraction, records, flag);
        } else if constexpr (std::is_same_v<P, ExpiredPolicy>) {
          // The expiry moment itself counts as expired, and an atom without expires_at never does.
          const sql::Value params[] = {region_id, sql::Value::timestamp(now)};
          ASSIGN_OR_RETURN(auto rows,
                           run_query(conn,
                                     fmt::format("SELECT id FROM {} WHERE region_id = $1 AND "
                                                 "immutable = 0 AND expires_at IS NOT NULL AND "
                                                 "expires_at <= $2",
                                                 table),
                                     params));
          return read_ids(rows, flag);
        } else if constexpr (std::is_same_v<P, LowImportancePolicy>) {
          // Both values have to lie strictly below their thresholds; an atom with low importance
          // but confidence equal to the threshold stays. Importance is compared with the score
          // column.
          const sql::Value params[] = {region_id, sql::Value::real(p.importance_threshold),
                                       sql::Value::real(p.confidence_threshold)};
          ASSIGN_OR_RETURN(auto rows,
                           run_query(conn,
                                     fmt::format("SELECT id FROM {} WHERE region_id = $1 AND "
                                                 "immutable = 0 AND score < $2 AND confidence < $3",
                                                 table),
                                     params));
          return read_ids(rows, flag);
        } else if constexpr (std::is_same_v<P, PurgeRegionPolicy>) {
          // The one query without the immutable condition: a purge takes every atom row of the
          // region.
          ASSIGN_OR_RETURN(
              auto rows,
              run_query(conn, fmt::format("SELECT id FROM {} WHERE region_id = $1", table),
                        {&region_id, 1}));
          return read_ids(rows, flag);
        } else {
          // Reached only for plaintext regions. The predicate is bound as JSON text, and @>
          // selects payloads that contain it, so other keys in a payload do not prevent a match.
          const sql::Value params[] = {region_id, sql::Value::text(compact_json(p.predicate))};
          ASSIGN_OR_RETURN(auto rows,
                           run_query(conn,
                                     fmt::format("SELECT id FROM {} WHERE region_id = $1 AND "
                                                 "immutable = 0 AND payload @> CAST($2 AS JSONB)",
                                                 table),
                                     params));
          return read_ids(rows, flag);
        }
      },
      policy);
}

}  // namespace

// Rejects policy values the selection could not use sensibly. The expired, purge and predicate
// policies have nothing checked here.
MemoryResult<void> check_evict_policy(const EvictPolicy& policy) {
  if (const auto* stale = std::get_if<StalePolicy>(&policy);
      stale && stale->older_than_micros <= 0) {
    return std::unexpected(MemoryError::text("stale eviction age must be greater than zero"));
  }
  if (const auto* lru = std::get_if<LruPolicy>(&policy)) {
    // A fraction of exactly 1 is accepted and evicts nothing; 0 is refused, so emptying a region
    // is left to the other policies.
    if (!std::isfinite(lru->keep_fraction) || !(lru->keep_fraction > 0.0f) ||
        lru->keep_fraction > 1.0f) {
      return std::unexpected(MemoryError::text("LRU keep fraction must be finite and in (0, 1]"));
    }
  }
  if (const auto* low = std::get_if<LowImportancePolicy>(&policy)) {
    if (!std::isfinite(low->importance_threshold) || !std::isfinite(low->confidence_threshold) ||
        low->confidence_threshold < 0.0f || low->confidence_threshold > 1.0f) {
      return std::unexpected(MemoryError::text(
          "low-importance eviction thresholds must be finite and confidence must be between 0 "
          "and 1"));
    }
  }
  return {};
}

// Rounds the evicted share down, so a fraction of an atom is kept: 10 atoms with a keep fraction
// of 0.75 give 2.5 and evict 2. A negative count is taken as 0.
std::int64_t lru_evict_count(std::int64_t count, float keep_fraction) {
  const float candidates = static_cast<float>(std::max<std::int64_t>(count, 0));
  const float evicted = std::floor(candidates * (1.0f - keep_fraction));
  if (std::isnan(evicted)) return 0;
  // The bound is the largest float below 2^63. Any float above it does not fit the signed type,
  // and converting it would be undefined, so the result is clamped.
  if (evicted > 9223371487098961920.0f) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(evicted);
}

MemoryResult<std::uint64_t> evict(MemoryEngine& engine, std::string_view region_name,
                                  const EvictPolicy& policy, CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // Erasure reads rows only to find and remove them, and answers none of their content:
  // its reads go to a budget of their own, so an atom too large for any read, or a
  // region larger than a request's budget, can still be erased.
  UpkeepReadScope upkeep;
  // Bad policy values are refused before the region lookup and before any lock is taken.
  TRY(check_evict_policy(policy));
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  // The entry was looked up before the locks were held, so it is checked again here. If the region
  // turns out to be gone, its cached entry is retired under the same session.
  if (auto valid = revalidate_region(engine, *conn, region, name); !valid) {
    retire_region_on_not_found(engine, name, region.region_id, valid.error().kind(), session);
    return std::unexpected(std::move(valid.error()));
  }
  // Copies this region's records out, so that selection works on a fixed snapshot after the
  // callback has returned. A region without records gives an empty map, and the stored columns
  // then decide alone.
  RecordSnapshot records = engine.with_access_records([&](const AccessRecords& all) {
    if (all.empty()) return RecordSnapshot{};
    auto found = all.find(region.region_id);
    return found == all.end() ? RecordSnapshot{} : found->second;
  });
  auto selected = select_ids(engine, *conn, region, policy, records, flag);
  if (!selected) {
    retire_region_on_not_found(engine, name, region.region_id, selected.error().kind(), session);
    return std::unexpected(std::move(selected.error()));
  }
  // With nothing selected the erasure is skipped altogether, so the region's cached sealed state
  // stays in place.
  if (selected->empty()) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    return 0;
  }
  // The selection read the region's own rows under the write lock still held.
  if (auto deleted = erase_region_atoms(session, *conn, region,
                                        given_atom_ids(*selected, AtomIds::RegionRows), flag);
      !deleted) {
    retire_region_on_not_found(engine, name, region.region_id, deleted.error().kind(), session);
    return std::unexpected(std::move(deleted.error()));
  }
  // Closes the connection while session still holds the locks.
  conn.reset();
  // The result is the number of ids selected, not a count taken from the erasure's outcome.
  return selected->size();
}

}  // namespace keldorn::mem
