#include "keldorn-mem/sealed/sealed_vector_stage.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atoms_table_identity.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/engine/supersede_edges.h"
#include "keldorn-mem/engine/unexpired_rows.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/ranking/candidate_pool.h"
#include "keldorn-mem/read_limits/held_read_charges.h"
#include "keldorn-mem/read_limits/passing_read_scope.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/records/chunked_work.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/json_containment.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/sealed/deferred_segment_writes.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"
#include "keldorn-mem/sealed/sealed_ann_search.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/sealed/sealed_segment_load.h"
#include "keldorn-mem/sealed/sealed_segment_write.h"
#include "keldorn-mem/sealed/segment_key_records.h"

namespace keldorn::mem {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMinimumWindow = 64;
// Cached candidates are copied kCopiesPerTask a chunk, on the task pool when there are
// enough chunks.
constexpr std::size_t kCopiesPerTask = 128;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

SealedAnnEntry* sealed_entry(const SealedCacheSlot& slot) {
  return dynamic_cast<SealedAnnEntry*>(slot.state.get());
}

MemoryResult<sql::QueryResult> run(sql::Connection& connection, std::string_view text,
                                   std::span<const sql::Value> params) {
  auto rows = connection.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  return std::move(*rows);
}

std::string placeholders(std::size_t count, std::size_t first = 1) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(fmt::format("${}", first + i));
  return fmt::format("{}", fmt::join(out, ", "));
}

// What the stages after the search need of an atom newer than the index.
struct NewerAtom {
  AtomKeyRef key;
  std::optional<std::int64_t> expires_at;
};

struct Window {
  std::vector<RecallCandidate> candidates;
  bool exhausted = true;
  // What the candidates were charged, given back with them when a wider window replaces
  // them.
  HeldReadBytes held;

  void release() {
    candidates.clear();
    held.give_back();
  }
};

// A window's hits as the search ranked them, each with its cached row (null for an atom
// newer than the index), which stays valid while the entry `serial` names is cached.
struct Ranked {
  std::vector<SealedAnnHit> hits;
  std::vector<const CachedSealedRow*> rows;
  AtomsTableIdentity table;
  std::uint64_t serial = 0;

  // Keeps the hits (and their rows) that `pred` accepts, in order.
  template <typename Pred>
  void keep(Pred pred) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (!pred(hits[i])) continue;
      hits[kept] = hits[i];
      rows[kept] = rows[i];
      ++kept;
    }
    hits.resize(kept);
    rows.resize(kept);
  }

  // The hits from `from` to `to`, with their rows, of the same ranking.
  Ranked slice(std::size_t from, std::size_t to) const {
    Ranked out;
    out.hits.assign(hits.begin() + from, hits.begin() + to);
    out.rows.assign(rows.begin() + from, rows.begin() + to);
    out.table = table;
    out.serial = serial;
    return out;
  }

  // Puts the hits (and their rows) in the caller's order of candidates: a distance
  // before none, ascending distance, then id. Every prefix then holds the hits that sort
  // ahead of all the others, but where a distance is NaN, which that order ties with
  // every distance; answers whether none is.
  bool in_candidate_order() {
    std::vector<VectorCandidate> keys;
    keys.reserve(hits.size());
    bool orderly = true;
    for (const SealedAnnHit& hit : hits) {
      keys.push_back({hit.distance, hit.id});
      if (hit.distance && std::isnan(*hit.distance)) orderly = false;
    }
    candidate_distance_order(keys);
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) at.emplace(hits[i].id, i);
    std::vector<SealedAnnHit> sorted_hits;
    std::vector<const CachedSealedRow*> sorted_rows;
    sorted_hits.reserve(hits.size());
    sorted_rows.reserve(hits.size());
    for (const VectorCandidate& key : keys) {
      const std::size_t i = at[key.id];
      sorted_hits.push_back(hits[i]);
      sorted_rows.push_back(rows[i]);
    }
    hits = std::move(sorted_hits);
    rows = std::move(sorted_rows);
    return orderly;
  }
};

class SealedStage {
 public:
  SealedStage(MemoryEngine& engine, DatabaseHandle& span, sql::Connection& connection,
              const Region& region, const RecallRequest& request, std::span<const float> query,
              CancelFlag flag)
      : engine_(engine),
        db_(engine.database()),
        span_(span),
        connection_(connection),
        region_(region),
        request_(request),
        query_(query),
        flag_(flag),
        slot_(*region.sealed_cache) {}

  // Up to `size` candidates; a window that is not exhausted, not the widest, and cannot
  // give `pool` of them comes back empty, as the caller replaces it with a wider one in
  // any case.
  MemoryResult<Window> window(std::uint64_t size, std::uint64_t pool) {
    const std::uint64_t generation = engine_.locks().write_counter.load();
    ASSIGN_OR_RETURN(auto stamp, require_atoms_table(db_, region_.atoms_table));
    const auto high = static_cast<std::int64_t>(region_.max_atom_id->load());
    Ranked ranked;
    bool searched = false;
    {
      std::shared_lock read(slot_.lock);
      if (const SealedAnnEntry* entry = sealed_entry(slot_);
          entry != nullptr && entry->valid_for(generation, stamp, high)) {
        ASSIGN_OR_RETURN(auto found, search(*entry, size, high));
        ranked = std::move(found);
        searched = true;
      }
    }
    if (!searched) {
      ASSIGN_OR_RETURN(auto built, ensure_entry(generation, high));
      if (!built) return Window{};
      std::shared_lock read(slot_.lock);
      const SealedAnnEntry* entry = sealed_entry(slot_);
      if (entry == nullptr) return Window{};
      ASSIGN_OR_RETURN(auto found, search(*entry, size, high));
      ranked = std::move(found);
    }
    Window out;
    out.exhausted = ranked.hits.size() < size;
    if (!request_.include_superseded) TRY(drop_superseded(ranked));
    if (ranked.hits.empty()) return out;
    const AtomsTableIdentity ranking = ranked.table;
    if (!out.exhausted && size != kMax && most_candidates(ranked) < pool) {
      TRY(final_check(ranking));
      return out;
    }
    {
      // The caller keeps the pool first candidates in its order: the hits, put in that
      // order, are key-checked and opened in runs from the first until the runs give that
      // many, and the rest, which can only sort after them, stay shut.
      EngineChargeCount count;
      std::size_t from = 0;
      std::uint64_t want = !ranked.in_candidate_order() ? kMax
                           : pool > kMax - pool / 8     ? kMax
                                                        : pool + pool / 8;
      while (from < ranked.hits.size() && out.candidates.size() < pool) {
        const std::size_t to = from + static_cast<std::size_t>(
                                          std::min<std::uint64_t>(ranked.hits.size() - from, want));
        Ranked run = ranked.slice(from, to);
        TRY(drop_keyless(run));
        ASSIGN_OR_RETURN(auto opened, materialise(run));
        if (out.candidates.empty()) {
          out.candidates = std::move(opened);
        } else {
          out.candidates.reserve(out.candidates.size() + opened.size());
          for (RecallCandidate& c : opened) out.candidates.push_back(std::move(c));
        }
        from = to;
        want = saturating_mul(2, pool - std::min<std::uint64_t>(pool, out.candidates.size()));
      }
      out.held = count.held();
    }
    TRY(final_check(ranking));
    return out;
  }

  std::uint64_t rebuilt_points() const { return rebuilt_points_; }

 private:
  // A valid entry in the cache, loaded or rebuilt when needed; false for a region without atoms.
  MemoryResult<bool> ensure_entry(std::uint64_t generation, std::int64_t high) {
    std::unique_ptr<SealedCacheState> replaced;
    std::unique_lock write(slot_.lock);
    ASSIGN_OR_RETURN(auto stamp, require_atoms_table(db_, region_.atoms_table));
    if (const SealedAnnEntry* entry = sealed_entry(slot_);
        entry != nullptr && entry->valid_for(generation, stamp, high)) {
      return true;
    }
    ASSIGN_OR_RETURN(auto load,
                     load_sealed_segment(connection_, db_, region_, generation, stamp, flag_));
    if (load.entry) {
      replaced = std::move(slot_.state);
      slot_.state = std::move(load.entry);
      return true;
    }
    if (!load.absent()) {
      // The drop commits on its own; the cache lock is not held across it.
      write.unlock();
      TRY(drop_sealed_ann_segment(span_, connection_, region_.region_id, region_.atoms_table));
      write.lock();
      ASSIGN_OR_RETURN(auto again, require_atoms_table(db_, region_.atoms_table));
      stamp = again;
    }
    std::vector<SealedAtomRow> rows;
    std::optional<vector::Fingerprint> content;
    {
      UpkeepReadScope upkeep;
      ASSIGN_OR_RETURN(auto scanned, read_sealed_atom_rows(connection_, db_, region_, std::nullopt,
                                                           flag_, &content));
      rows = std::move(scanned);
    }
    if (rows.empty()) {
      replaced = std::move(slot_.state);
      return false;
    }
    ASSIGN_OR_RETURN(auto built, build_sealed_ann_entry(std::move(rows), region_.metric,
                                                        region_.dim, sealed_row_charge, flag_));
    ASSIGN_OR_RETURN(auto after, require_atoms_table(db_, region_.atoms_table));
    if (!(after == stamp)) {
      return std::unexpected(MemoryError::text(
          fmt::format("atom table '{}' changed while its sealed ANN cache was built; retry recall",
                      region_.atoms_table)));
    }
    (*built)->write_stamp = generation;
    (*built)->table = stamp;
    (*built)->content = content;
    rebuilt_points_ = (*built)->index.point_count();
    replaced = std::move(slot_.state);
    slot_.state = std::move(*built);
    return true;
  }

  MemoryResult<Ranked> search(const SealedAnnEntry& entry, std::uint64_t size, std::int64_t high) {
    std::vector<SealedAtomRow> newer;
    const auto covered = static_cast<std::int64_t>(entry.index.max_row_id);
    if (covered < high) {
      // The rows are opened for their distances and wiped when the search is done.
      PassingReadScope passing;
      ASSIGN_OR_RETURN(auto rows, read_sealed_atom_rows(connection_, db_, region_, covered, flag_));
      newer = std::move(rows);
      for (const SealedAtomRow& row : newer) newer_atoms_[row.id] = {row.key, row.expires_at};
    }
    SealedSearchInput input;
    input.query = query_;
    input.metric = region_.metric;
    input.kinds = request_.kinds;
    input.window = size;
    input.now = now_micros();
    Ranked ranked;
    ASSIGN_OR_RETURN(auto hits, sealed_ann_search(entry, input, newer, flag_, &ranked.rows));
    ranked.hits = std::move(hits);
    ranked.table = entry.table;
    ranked.serial = entry.serial;
    return ranked;
  }

  // The entry that ranked, when it is still the cached one; the caller holds the lock.
  const SealedAnnEntry* ranking_entry(const Ranked& ranked) const {
    const SealedAnnEntry* entry = sealed_entry(slot_);
    return entry != nullptr && entry->serial == ranked.serial ? entry : nullptr;
  }

  // Hits that a live atom of the region supersedes, the source's key live. The edges
  // into the hits are looked up in the entry's supersedes edges, read again only when
  // memory_edges has changed, so a window costs in proportion to its hits. A target's
  // own liveness is not asked here: the live-key filter and materialisation drop a hit
  // whose key went or that expired, so an edge from a live source hides its target just
  // when both ends are live.
  MemoryResult<void> drop_superseded(Ranked& ranked) {
    if (ranked.hits.empty()) return {};
    ASSIGN_OR_RETURN(auto edges, supersede_edges(ranked));
    std::vector<std::int64_t> ids;
    ids.reserve(ranked.hits.size());
    for (const SealedAnnHit& hit : ranked.hits) ids.push_back(hit.id);
    const std::vector<SupersedeEdge> into = edges->into_any(ids);
    if (into.empty()) return {};
    // Sources a narrower window of this recall judged with the same entry are not asked
    // again; a new entry (after a write or an erased key) asks afresh.
    if (live_sources_serial_ != ranked.serial) {
      live_sources_.clear();
      live_sources_serial_ = ranked.serial;
    }
    const std::vector<std::int64_t> sources = unjudged_sources(into, live_sources_);
    ASSIGN_OR_RETURN(auto bound, unexpired_atoms(ranked, sources));
    std::vector<AtomKeyRef> refs;
    refs.reserve(bound.size());
    for (const auto& [id, ref] : bound) refs.push_back(ref);
    ASSIGN_OR_RETURN(auto confirmed, load_atom_keys(db_, refs));
    for (std::int64_t id : sources) live_sources_.emplace(id, false);
    for (std::size_t i = 0; i < refs.size(); ++i) {
      if (confirmed[i]) live_sources_[refs[i].atom_id] = true;
    }
    const std::unordered_set<std::int64_t> superseded = superseded_targets(into, live_sources_);
    if (cancel_requested(flag_)) return std::unexpected(interrupted_error());
    if (!superseded.empty()) {
      ranked.keep([&](const SealedAnnHit& h) { return !superseded.contains(h.id); });
    }
    return {};
  }

  // The supersedes edges of memory_edges as it stands now, into the atoms the ranking
  // entry indexes or above them: the entry's own while the table is unchanged, else read
  // and kept with the entry for the recalls after.
  MemoryResult<std::shared_ptr<const SupersedeEdges>> supersede_edges(const Ranked& ranked) {
    ASSIGN_OR_RETURN(auto stamp, require_atoms_table(db_, "memory_edges"));
    // The entry's edges while memory_edges is unchanged, else its rows and highest id,
    // copied out under the same lock so the read runs without it; without the ranking
    // entry every edge is kept and nothing is stored.
    std::unordered_set<std::int64_t> indexed;
    std::optional<std::int64_t> above;
    {
      std::shared_lock read(slot_.lock);
      if (const SealedAnnEntry* entry = ranking_entry(ranked); entry != nullptr) {
        auto kept = entry->supersede_edges.load();
        if (kept && kept->edges_table == stamp) return kept;
        indexed.reserve(entry->rows.size());
        for (const auto& [id, row] : entry->rows) indexed.insert(id);
        above = static_cast<std::int64_t>(entry->index.max_row_id);
      }
    }
    auto keep = [&](std::int64_t dst) { return !above || dst > *above || indexed.contains(dst); };
    std::shared_ptr<const SupersedeEdges> edges;
    {
      PassingReadScope passing;
      ASSIGN_OR_RETURN(auto read, read_supersede_edges(connection_, stamp, keep));
      edges = std::make_shared<const SupersedeEdges>(std::move(read));
    }
    if (above) {
      std::shared_lock lock(slot_.lock);
      if (const SealedAnnEntry* entry = ranking_entry(ranked); entry != nullptr) {
        entry->supersede_edges.store(edges);
      }
    }
    return edges;
  }

  // Those of `ids` that are unexpired atoms of the region, with their rows' key
  // bindings: an atom newer than the index, a row of the entry that ranked (which holds
  // every row of the region whose seal opened, as stored), or else the stored row.
  MemoryResult<std::unordered_map<std::int64_t, AtomKeyRef>> unexpired_atoms(
      const Ranked& ranked, std::span<const std::int64_t> ids) {
    const std::int64_t now = now_micros();
    auto unexpired = [now](const std::optional<std::int64_t>& expires_at) {
      return !expires_at || *expires_at > now;
    };
    std::unordered_map<std::int64_t, AtomKeyRef> found;
    std::vector<std::int64_t> unknown;
    {
      std::shared_lock read(slot_.lock);
      const SealedAnnEntry* entry = ranking_entry(ranked);
      auto cached_row = [&](std::int64_t id) -> const CachedSealedRow* {
        if (entry == nullptr) return nullptr;
        auto row = entry->rows.find(id);
        return row != entry->rows.end() ? &row->second : nullptr;
      };
      for (std::int64_t id : ids) {
        if (auto newer = newer_atoms_.find(id); newer != newer_atoms_.end()) {
          if (unexpired(newer->second.expires_at)) found.emplace(id, newer->second.key);
        } else if (const CachedSealedRow* row = cached_row(id); row != nullptr) {
          if (unexpired(row->expires_at)) found.emplace(id, row->key);
        } else {
          unknown.push_back(id);
        }
      }
    }
    PassingReadScope passing;
    TRY(read_unexpired_rows(connection_, region_, "id, key_slot, key_gen", unknown, flag_,
                            [&](const std::vector<sql::Row>& rows) -> MemoryResult<void> {
                              for (const sql::Row& row : rows) {
                                ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
                                ASSIGN_OR_RETURN(auto ref,
                                                 atom_key_from_columns(id, row[1], row[2]));
                                found.emplace(id, ref);
                              }
                              return {};
                            }));
    return found;
  }

  // Hits whose atom no longer holds a live key of its row's slot and generation, asked of
  // the atom key store in one read with the bindings the rows had when they were read.
  MemoryResult<void> drop_keyless(Ranked& ranked) {
    const std::vector<SealedAnnHit>& hits = ranked.hits;
    std::vector<AtomKeyRef> refs;
    refs.reserve(hits.size());
    {
      std::shared_lock read(slot_.lock);
      const SealedAnnEntry* entry = sealed_entry(slot_);
      // The rows the search found, while the entry that holds them is still cached.
      const bool same = ranking_entry(ranked) != nullptr;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        const SealedAnnHit& hit = hits[i];
        if (auto newer = newer_atoms_.empty() ? newer_atoms_.end() : newer_atoms_.find(hit.id);
            newer != newer_atoms_.end()) {
          refs.push_back(newer->second.key);
        } else if (same && ranked.rows[i] != nullptr) {
          refs.push_back(ranked.rows[i]->key);
        } else if (entry != nullptr) {
          auto cached = entry->rows.find(hit.id);
          refs.push_back(cached != entry->rows.end() ? cached->second.key
                                                     : AtomKeyRef{hit.id, 0, -1});
        }
      }
    }
    if (refs.size() != hits.size()) {
      return std::unexpected(MemoryError::text(
          fmt::format("atom table '{}' changed between sealed ranking and materialization; retry",
                      region_.atoms_table)));
    }
    ASSIGN_OR_RETURN(auto live, load_atom_keys(db_, refs));
    std::size_t i = 0;
    ranked.keep([&](const SealedAnnHit&) { return live[i++]; });
    return {};
  }

  // How many of the hits materialisation could keep at most: every hit whose cached row
  // is unexpired and passes the payload filter, and every newer one. Without the entry
  // that ranked, every hit, so that materialisation reports the change.
  std::uint64_t most_candidates(const Ranked& ranked) const {
    std::shared_lock read(slot_.lock);
    if (ranking_entry(ranked) == nullptr) return ranked.hits.size();
    const std::int64_t now = now_micros();
    std::uint64_t count = 0;
    for (const CachedSealedRow* row : ranked.rows) {
      if (row == nullptr ||
          ((!row->expires_at || now < *row->expires_at) && passes_filter(row->payload))) {
        ++count;
      }
    }
    return count;
  }

  bool passes_filter(const sql::JsonTree& payload) const {
    return !request_.payload_filter || json_contains(payload, *request_.payload_filter);
  }

  MemoryResult<std::vector<RecallCandidate>> materialise(const Ranked& ranked) {
    const std::vector<SealedAnnHit>& hits = ranked.hits;
    const AtomsTableIdentity& ranking = ranked.table;
    const std::int64_t now = now_micros();
    std::vector<RecallCandidate> out;
    // Room for every hit at once: a candidate moved by a growing list is wiped twice.
    out.reserve(hits.size());
    std::vector<SealedAnnHit> newer;
    {
      std::shared_lock read(slot_.lock);
      const SealedAnnEntry* entry = sealed_entry(slot_);
      if (entry == nullptr || !(entry->table == ranking)) {
        return std::unexpected(MemoryError::text(
            fmt::format("atom table '{}' changed between sealed ranking and materialization; retry",
                        region_.atoms_table)));
      }
      const bool same = ranking_entry(ranked) != nullptr;
      // The hits that become candidates, in order, with their rows; charged one by one
      // before any is copied.
      std::vector<std::pair<const SealedAnnHit*, const CachedSealedRow*>> kept;
      kept.reserve(hits.size());
      for (std::size_t i = 0; i < hits.size(); ++i) {
        const SealedAnnHit& hit = hits[i];
        if (cancel_requested(flag_)) return std::unexpected(interrupted_error());
        const CachedSealedRow* found = ranked.rows[i];
        if (!same) {
          auto cached = entry->rows.find(hit.id);
          found = cached != entry->rows.end() ? &cached->second : nullptr;
        }
        if (found == nullptr) {
          newer.push_back(hit);
          continue;
        }
        const CachedSealedRow& row = *found;
        if (row.expires_at && now >= *row.expires_at) continue;
        if (!passes_filter(row.payload)) continue;
        TRY(charge_read_bytes(ReadBudgetKind::Engine, row.charged_size));
        kept.push_back({&hit, &row});
      }
      out.resize(kept.size());
      auto copy = [&](std::size_t from, std::size_t to) {
        // The texts of a run of copies go into one buffer rather than a string each.
        std::size_t text_bytes = 0;
        for (std::size_t k = from; k < to; ++k) text_bytes += kept[k].second->text.size();
        const auto texts = std::make_shared<CandidateTexts>(text_bytes);
        for (std::size_t k = from; k < to; ++k) {
          const SealedAnnHit& hit = *kept[k].first;
          const CachedSealedRow& row = *kept[k].second;
          RecallCandidate& c = out[k];
          c.id = hit.id;
          c.distance = hit.distance;
          c.kind = row.kind;
          c.copy_text(texts, row.text);
          c.payload = row.payload;
          copy_atom_numbers(c, row);
        }
      };
      // Each copy reads a row of its own from a large cache, mostly out of cache memory,
      // and writes its own place. The cache's read lock is held, and for_each_chunk's
      // wait runs only these chunks, none of the pool's other work that may want it.
      for_each_chunk(chunk_count(kept.size(), kCopiesPerTask), [&](std::size_t c) {
        copy(c * kCopiesPerTask, std::min(kept.size(), (c + 1) * kCopiesPerTask));
      });
    }
    if (!newer.empty()) TRY(materialise_newer(newer, now, out));
    return out;
  }

  MemoryResult<void> materialise_newer(const std::vector<SealedAnnHit>& hits, std::int64_t now,
                                       std::vector<RecallCandidate>& out) {
    const std::size_t r = hits.size();
    const std::string text = fmt::format(
        "SELECT {} FROM {} WHERE id IN ({}) AND (expires_at IS NULL OR expires_at > ${})",
        kSealedAtomColumns, region_.atoms_table, placeholders(r), r + 1);
    std::vector<sql::Value> params;
    std::unordered_map<std::int64_t, std::optional<float>> distances;
    for (const SealedAnnHit& hit : hits) {
      params.push_back(sql::Value::integer(hit.id));
      distances.emplace(hit.id, hit.distance);
    }
    params.push_back(sql::Value::timestamp(now));
    // The rows go when this returns; the candidates opened from them are charged.
    PassingReadScope passing;
    ASSIGN_OR_RETURN(auto rows, run(connection_, text, params));
    ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(db_, rows.rows, kSealedIdColumn,
                                                   kSealedKeySlotColumn, kSealedKeyGenColumn));
    const SealedRowRead read{
        .payload_filter = request_.payload_filter ? &*request_.payload_filter : nullptr,
        .unopened = UnopenedSeal::LeftOut};
    for (std::size_t i = 0; i < rows.rows.size() && i < keys.size(); ++i) {
      if (cancel_requested(flag_)) return std::unexpected(interrupted_error());
      const sql::Row& row = rows.rows[i];
      ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
      if (!keys[i]) continue;
      ASSIGN_OR_RETURN(auto opened, open_atom_row(region_, row, *keys[i], read));
      if (!opened) continue;
      RecallCandidate c = RecallCandidate::from_hit(opened->content());
      c.distance = distances[id];
      out.push_back(std::move(c));
    }
    return {};
  }

  MemoryResult<void> final_check(const AtomsTableIdentity& ranking) {
    ASSIGN_OR_RETURN(auto stamp, require_atoms_table(db_, region_.atoms_table));
    if (stamp == ranking) return {};
    std::unique_ptr<SealedCacheState> dropped;
    {
      std::unique_lock write(slot_.lock);
      if (slot_.state && slot_.state->table == ranking) dropped = std::move(slot_.state);
    }
    return std::unexpected(MemoryError::text(
        fmt::format("atom table '{}' changed during sealed recall; retry", region_.atoms_table)));
  }

  MemoryEngine& engine_;
  Database& db_;
  DatabaseHandle& span_;
  sql::Connection& connection_;
  const Region& region_;
  const RecallRequest& request_;
  std::span<const float> query_;
  CancelFlag flag_;
  SealedCacheSlot& slot_;
  // The atoms of the index this stage built, 0 when it built none.
  std::uint64_t rebuilt_points_ = 0;
  // The atoms newer than the index, from the last search.
  std::unordered_map<std::int64_t, NewerAtom> newer_atoms_;
  // Whether each supersedes source a window of this recall asked about was a live atom
  // of the region with its key, while the entry of serial live_sources_serial_ ranked.
  JudgedSources live_sources_;
  std::uint64_t live_sources_serial_ = 0;
};

}  // namespace

MemoryResult<std::vector<RecallCandidate>> sealed_candidates(
    MemoryEngine& engine, std::string_view name, const Region& region, const RecallRequest& request,
    std::span<const float> query, CancelFlag flag) {
  if (!region.encrypted()) {
    return std::unexpected(
        MemoryError::text("with_live_sealed_read on plaintext region (internal error)"));
  }
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Span));
  auto read = [&]() -> MemoryResult<std::vector<RecallCandidate>> {
    const std::uint64_t pool = candidate_pool(request.k);
    std::uint64_t size = std::max({kMinimumWindow, pool, saturating_mul(8, request.k)});
    SealedStage sealed(engine, *stage.span(), stage.connection(), region, request, query, flag);
    Window window;
    while (true) {
      ASSIGN_OR_RETURN(auto found, sealed.window(size, pool));
      window = std::move(found);
      if (window.exhausted || window.candidates.size() >= pool || size == kMax) break;
      // Destroyed before the wider window is read, and no longer held against the request.
      window.release();
      size = saturating_mul(size, 2);
    }
    std::vector<VectorCandidate> keys;
    keys.reserve(window.candidates.size());
    for (const RecallCandidate& c : window.candidates) keys.push_back({c.distance, c.id});
    candidate_distance_order(keys);
    if (keys.size() > pool) keys.resize(static_cast<std::size_t>(pool));
    std::vector<RecallCandidate> ordered;
    // The window's ids are distinct, so it is in order when each place holds its key's id.
    bool in_order = true;
    for (std::size_t i = 0; i < keys.size() && in_order; ++i) {
      in_order = window.candidates[i].id == keys[i].id;
    }
    if (in_order) {
      // The window's own order, as it mostly is: cut, not moved.
      ordered = std::move(window.candidates);
      while (ordered.size() > keys.size()) ordered.pop_back();
    } else {
      std::unordered_map<std::int64_t, std::size_t> position;
      position.reserve(window.candidates.size());
      for (std::size_t i = 0; i < window.candidates.size(); ++i) {
        position.emplace(window.candidates[i].id, i);
      }
      ordered.reserve(keys.size());
      for (const VectorCandidate& key : keys) {
        ordered.push_back(std::move(window.candidates[position[key.id]]));
      }
    }
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    // The segment is stored once the answer is out, so this request does not wait for it.
    if (sealed.rebuilt_points() >= kPersistedSegmentMinimum) defer_segment_write(engine, name);
    return ordered;
  };
  return stage.settle(read());
}

}  // namespace keldorn::mem
