/*
 * Reorders and thins ranked hits by weighing closeness to the query against likeness to hits
 * already picked. The embeddings are read into a map by atom id, matched with their hits in two
 * lists that share an index, and the selection answers with positions in those lists.
 */
#include "keldorn-mem/recall/mmr_stage.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/embedding_map.h"
#include "keldorn-mem/plaintext/plaintext_hit_embeddings.h"
#include "keldorn-mem/ranking/mmr_selection.h"
#include "keldorn-mem/recall/live_atom_pins.h"
#include "keldorn-mem/sealed/sealed_hit_embeddings.h"

namespace keldorn::mem {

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
    // Moved to the outer variable because the pins must outlast this block, until the seals have
    // been read.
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
    // A vector can be taken only once, so for ids 5, 7, 5 the third hit finds none and is dropped.
    // Pushing to both lists together keeps their indexes equal.
    if (auto v = map.take(hit.content().id)) {
      kept.push_back(std::move(hit));
      vectors.push_back(std::move(*v));
    }
  }
  hits.clear();
  auto picked = mmr_select(query, vectors, count, lambda, flag);
  // Wiped before the result is looked at, so an interrupted selection leaves no vectors behind
  // either.
  for (auto& v : vectors) wipe_embedding(v);
  if (!picked) return std::unexpected(interrupted_error());
  std::vector<ProtectedHit> selected;
  selected.reserve(picked->size());
  for (std::size_t index : *picked) selected.push_back(std::move(kept[index]));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return selected;
}

}  // namespace keldorn::mem
