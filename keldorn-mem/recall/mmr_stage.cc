#include "keldorn-mem/recall/mmr_stage.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "keldorn-base/try.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/ranking/mmr_selection.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/recall/live_atom_pins.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kIdsPerRead = 4096;

void zero(std::vector<float>& v) {
  crypto::secure_wipe(v.data(), v.capacity() * sizeof(float));
}

// Vectors by atom id, zeroed when replaced or released.
class EmbeddingMap {
 public:
  ~EmbeddingMap() {
    for (auto& [id, v] : vectors_) zero(v);
  }
  void insert(std::int64_t id, std::vector<float> v) {
    auto [it, inserted] = vectors_.try_emplace(id);
    if (!inserted) zero(it->second);
    it->second = std::move(v);
  }
  std::optional<std::vector<float>> take(std::int64_t id) {
    auto it = vectors_.find(id);
    if (it == vectors_.end()) return std::nullopt;
    std::vector<float> v = std::move(it->second);
    vectors_.erase(it);
    return v;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<float>> vectors_;
};

// The region's unexpired rows of `ids`, `columns` selected, read kIdsPerRead ids a query
// on the stage's connection; each query's rows go to `take` before the next is sent.
template <typename Take>
MemoryResult<void> read_unexpired_rows(RegionStage& stage, const Region& region,
                                       std::string_view columns, std::span<const std::int64_t> ids,
                                       CancelFlag flag, Take take) {
  const sql::Value params[] = {sql::Value::integer(region.region_id),
                               sql::Value::timestamp(now_micros())};
  for (std::size_t begin = 0; begin < ids.size(); begin += kIdsPerRead) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    const auto chunk = ids.subspan(begin, std::min(kIdsPerRead, ids.size() - begin));
    const std::string text = fmt::format(
        "SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR "
        "expires_at > $2)",
        columns, region.atoms_table, join_id_list(chunk));
    auto rows = stage.connection().query(text, params);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    TRY(take(rows->rows));
  }
  return {};
}

MemoryResult<void> read_plaintext_embeddings(MemoryEngine& engine, std::string_view name,
                                             const Region& region,
                                             std::span<const std::int64_t> ids, EmbeddingMap& map,
                                             CancelFlag flag) {
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Pinned));
  auto read = [&]() -> MemoryResult<void> {
    return read_unexpired_rows(
        stage, region, "id, embedding", ids, flag,
        [&](const std::vector<sql::Row>& rows) -> MemoryResult<void> {
          for (const sql::Row& row : rows) {
            if (cancel_requested(flag)) return std::unexpected(interrupted_error());
            ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
            if (row[1].tag() != sql::ValueTag::Vector) {
              return std::unexpected(
                  MemoryError::text(fmt::format("stored embedding for atom {} is not a vector: {}",
                                                id, sql::value_excerpt(row[1]))));
            }
            const std::span<const float> stored = row[1].as_vector();
            TRY(check_region_embedding(name, region.dim, stored, "stored"));
            TRY(charge_read_bytes(ReadBudgetKind::Engine, stored.size() * sizeof(float)));
            map.insert(id, std::vector<float>(stored.begin(), stored.end()));
          }
          return {};
        });
  };
  return stage.settle(read());
}

// An encrypted region's embeddings, each opened out of its atom's seal on a span-form
// stage; an atom whose key went since the pins were taken is skipped, one whose seal does
// not open is reported once and left out.
MemoryResult<void> read_sealed_embeddings(MemoryEngine& engine, std::string_view name,
                                          const Region& region, std::span<const std::int64_t> ids,
                                          EmbeddingMap& map, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto stage, open_region_stage(engine, name, region, StageForm::Span));
  auto read = [&]() -> MemoryResult<void> {
    return read_unexpired_rows(
        stage, region, "id, sealed, key_slot, key_gen", ids, flag,
        [&](const std::vector<sql::Row>& rows) -> MemoryResult<void> {
          ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(engine.database(), rows, 0, 2, 3));
          for (std::size_t i = 0; i < rows.size() && i < keys.size(); ++i) {
            if (cancel_requested(flag)) return std::unexpected(interrupted_error());
            const sql::Row& row = rows[i];
            ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
            if (!keys[i]) continue;
            ASSIGN_OR_RETURN(auto sealed, expect_blob(row[1]));
            TRY(charge_read_bytes(ReadBudgetKind::Engine, sealed.size()));
            auto opened = open_sealed_embedding(region.region_keys->atom_wrap_key.span(), *keys[i],
                                                static_cast<std::uint64_t>(id), sealed);
            if (!opened) {
              report_unreadable_atom(region.region_id, id);
              continue;
            }
            if (opened->size() != region.dim) {
              const std::size_t dim = opened->size();
              zero(*opened);
              return std::unexpected(MemoryError::text(
                  fmt::format("stored embedding for atom {} has dim {} != region dim {}", id, dim,
                              region.dim)));
            }
            TRY(charge_read_bytes(ReadBudgetKind::Engine, opened->size() * sizeof(float)));
            if (auto checked = check_region_embedding(name, region.dim, *opened, "stored");
                !checked) {
              zero(*opened);
              return std::unexpected(std::move(checked.error()));
            }
            map.insert(id, std::move(*opened));
          }
          return {};
        });
  };
  return stage.settle(read());
}

}  // namespace

MemoryResult<std::vector<ProtectedHit>> select_and_materialize_hits(
    MemoryEngine& engine, std::string_view name, const Region& region,
    std::vector<ProtectedHit> hits, std::span<const float> query, std::uint64_t count, float lambda,
    CancelFlag flag) {
  if (count == 0 || hits.empty()) return std::vector<ProtectedHit>{};
  std::vector<std::int64_t> ids;
  ids.reserve(hits.size());
  for (const ProtectedHit& hit : hits) ids.push_back(hit.content().id);
  // The pins keep the hits' keys from being erased while their seals are opened.
  LiveAtomPins pinned;
  if (region.encrypted()) {
    ASSIGN_OR_RETURN(auto pins, pin_live_atoms(engine, name, region, ids));
    pinned = std::move(pins);
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  EmbeddingMap map;
  if (region.encrypted()) {
    TRY(read_sealed_embeddings(engine, name, region, ids, map, flag));
  } else {
    TRY(read_plaintext_embeddings(engine, name, region, ids, map, flag));
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());

  std::vector<ProtectedHit> kept;
  std::vector<std::vector<float>> vectors;
  for (ProtectedHit& hit : hits) {
    if (auto v = map.take(hit.content().id)) {
      kept.push_back(std::move(hit));
      vectors.push_back(std::move(*v));
    }
  }
  hits.clear();
  auto picked = mmr_select(query, vectors, count, lambda, flag);
  for (auto& v : vectors) zero(v);
  if (!picked) return std::unexpected(interrupted_error());
  std::vector<ProtectedHit> selected;
  selected.reserve(picked->size());
  for (std::size_t index : *picked) selected.push_back(std::move(kept[index]));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return selected;
}

}  // namespace keldorn::mem
