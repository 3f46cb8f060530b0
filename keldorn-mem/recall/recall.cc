/*
 * Runs one recall as a chain of stages that hand the hit list on by move: candidates, ranking,
 * optional selection, optional graph expansion, access records. The region session is opened early
 * and held to the end, and its region id keys the access records. Cancellation is tested between
 * the stages, and right after the embedder and the reranker it is tested before their own errors,
 * so a cancelled call reports the interruption and not a failure that it caused.
 */
#include "keldorn-mem/recall/recall.h"

#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/region_session.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/plaintext/plaintext_vector_stage.h"
#include "keldorn-mem/plaintext/recall_candidate_query.h"
#include "keldorn-mem/ranking/hit_ranking.h"
#include "keldorn-mem/ranking/keyword_stage.h"
#include "keldorn-mem/ranking/recall_checks.h"
#include "keldorn-mem/reads/expansion_reads.h"
#include "keldorn-mem/recall/live_atom_pins.h"
#include "keldorn-mem/recall/mmr_stage.h"
#include "keldorn-mem/records/hit_orderings.h"
#include "keldorn-mem/records/region_embedding_check.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/sealed/sealed_vector_stage.h"
#include "keldorn/in_use_pins.h"

namespace keldorn::mem {

namespace {

MemoryResult<void> check_cancelled(CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return {};
}

// An interruption noticed inside the embedder or the reranker becomes the same error as one
// noticed here, so callers have a single case to handle.
MemoryError from_embedding_error(EmbeddingError error) {
  if (error.kind() == EmbeddingErrorKind::Interrupted) return interrupted_error();
  return MemoryError::embedding(std::move(error));
}

// The request's own embedding, or the query text embedded by the region's embedder; a
// cancellation wins over both a vector and a failure.
MemoryResult<std::vector<float>> query_vector(const Region& region, std::string_view name,
                                              const RecallRequest& request, CancelFlag flag) {
  std::vector<float> vector;
  // An embedding in the request wins over its text. The text, if there is one, still serves the
  // keyword scores and the reranker later on.
  if (request.query_embedding) {
    vector = *request.query_embedding;
  } else if (request.query) {
    TRY(check_cancelled(flag));
    const std::string_view texts[] = {*request.query};
    auto embedded = region.embedder->embed_queries_interruptible(texts, flag);
    TRY(check_cancelled(flag));
    if (!embedded) return std::unexpected(from_embedding_error(std::move(embedded.error())));
    // One text was sent, so only the first vector is used. The empty case has to be refused first,
    // since front() on an empty vector is undefined.
    if (embedded->empty()) return std::unexpected(MemoryError::text("embedder returned no vector"));
    vector = std::move(embedded->front());
  } else {
    return std::unexpected(MemoryError::text("recall requires either text or embedding"));
  }
  // Vectors from the caller and from the embedder pass the same check against the region's
  // dimension, so later stages need not ask where the vector came from.
  TRY(check_region_embedding(name, region.dim, vector, "query"));
  return vector;
}

MemoryResult<std::vector<RecallCandidate>> plaintext_stage(
    MemoryEngine& engine, std::string_view name, const Region& region, const RecallRequest& request,
    std::span<const float> query, const KeywordTerms& terms, CancelFlag flag) {
  CandidateQueryInput input;
  input.atoms_table = region.atoms_table;
  input.metric = region.metric;
  input.query_vector = query;
  input.region_id = region.region_id;
  input.kinds = request.kinds;
  // Points into the request, which outlives the call below; null stands for no filter.
  input.payload_filter = request.payload_filter ? &*request.payload_filter : nullptr;
  input.include_superseded = request.include_superseded;
  input.k = request.k;
  // The candidate query takes the present time even when the request carries its own; request.now
  // is used only for ranking.
  input.now = now_micros();
  return plaintext_candidates(engine, name, region, input, terms, flag);
}

MemoryResult<std::vector<RecallCandidate>> vector_stage(MemoryEngine& engine, std::string_view name,
                                                        const Region& region,
                                                        const RecallRequest& request,
                                                        std::span<const float> query,
                                                        CancelFlag flag) {
  const KeywordTerms terms =
      keyword_terms(request.query ? std::optional<std::string_view>(*request.query) : std::nullopt);
  // The two kinds differ in where keyword scores come from: plaintext candidates arrive with them,
  // sealed ones are scored below once their texts have been opened.
  if (!region.encrypted()) {
    // The plaintext stage scores the keywords as it decodes the rows.
    ASSIGN_OR_RETURN(auto plain,
                     plaintext_stage(engine, name, region, request, query, terms, flag));
    TRY(check_cancelled(flag));
    return plain;
  }
  ASSIGN_OR_RETURN(auto candidates, sealed_candidates(engine, name, region, request, query, flag));
  TRY(check_cancelled(flag));
  // These views point into the candidates, so the list must not be changed until scoring is done.
  // Texts, scores and candidates share one index, which the loop at the end uses to put each score
  // back.
  std::vector<std::string_view> texts;
  texts.reserve(candidates.size());
  for (const RecallCandidate& c : candidates) texts.push_back(c.text_view());
  std::vector<float> scores(candidates.size(), 0.0f);
  if (!bm25_scores(texts, terms, scores, flag)) return std::unexpected(interrupted_error());
  for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].keyword = scores[i];
  return candidates;
}

// The atom pins that keep the candidates' keys from being erased while the reranker
// reads their texts. A candidate that stopped being live since the vector stage is
// dropped rather than failing the recall.
MemoryResult<AtomPins> pin_candidate_atoms(MemoryEngine& engine, std::string_view name,
                                           const Region& region,
                                           std::vector<RecallCandidate>& candidates) {
  // Plaintext atoms have no keys that could be erased, so empty pins are enough.
  if (!region.encrypted() || candidates.empty()) return AtomPins();
  std::vector<std::int64_t> ids;
  ids.reserve(candidates.size());
  for (const RecallCandidate& c : candidates) ids.push_back(c.id);
  ASSIGN_OR_RETURN(auto pinned, pin_live_atoms(engine, name, region, ids));
  // Shrinks the caller's own list, so the reranker sees only candidates whose atoms are pinned.
  std::erase_if(candidates, [&](const RecallCandidate& c) { return !pinned.live.contains(c.id); });
  // A member of a local is not moved implicitly on return, so the move is written out.
  return std::move(pinned.pins);
}

// Notes in the engine's in-memory records that these hits were returned, and passes the list
// through unchanged. With record_access off it is only a cancellation check.
MemoryResult<std::vector<ProtectedHit>> record_hit_access(MemoryEngine& engine,
                                                          std::int64_t region_id,
                                                          std::vector<ProtectedHit> hits,
                                                          bool record_access, CancelFlag flag) {
  TRY(check_cancelled(flag));
  if (!record_access) return hits;
  // Read once, so all hits of one recall carry the same access time.
  const std::int64_t now = now_micros();
  const bool complete = engine.with_access_records([&](AccessRecords& records) {
    auto& region = records[region_id];
    for (const ProtectedHit& hit : hits) {
      // Stopping here does not undo the hits already counted in this loop.
      if (cancel_requested(flag)) return false;
      AccessRecord& record = region[hit.content().id];
      record.last_access = now;
      // The count stops at its largest value instead of wrapping to zero.
      if (record.count != UINT32_MAX) ++record.count;
    }
    return true;
  });
  if (!complete) return std::unexpected(interrupted_error());
  TRY(check_cancelled(flag));
  return hits;
}

}  // namespace

MemoryResult<std::vector<ProtectedHit>> recall(MemoryEngine& engine, std::string_view region_name,
                                               RecallRequest request,
                                               const RecallControls& controls, CancelFlag flag) {
  const std::string name = fold_region_name(region_name);
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  // Tested after the lookup, so an unknown region is still an error, but before the other checks:
  // a request for zero hits succeeds with an empty list and never reaches the embedder.
  if (request.k == 0) return std::vector<ProtectedHit>{};
  if (controls.mmr.enabled) {
    TRY(check_mmr_request(region.metric, region.dim, request.k, controls.mmr.k));
  }
  // Kept in a local for the rest of the function, so the session spans all the stages below and
  // ends on each way out.
  ASSIGN_OR_RETURN(auto session, begin_region_session(engine, name, region, flag));
  TRY(check_fusion_weights(request.weights));
  std::optional<RerankerSlot> reranker;
  if (controls.rerank_allowed) {
    reranker = engine.reranker();
    // A slot without a reranker is treated like no slot at all, so the tests below need only ask
    // whether the optional is set.
    if (reranker && reranker->reranker == nullptr) reranker.reset();
    // Checked before the query is embedded, so a bad constant fails without spending any model
    // work.
    if (reranker) TRY(check_rrf_constant(reranker->k));
  }
  ASSIGN_OR_RETURN(auto query, query_vector(region, name, request, flag));
  ASSIGN_OR_RETURN(auto candidates, vector_stage(engine, name, region, request, query, flag));
  TRY(check_cancelled(flag));
  // One time for the whole ranking, whichever branch runs. A caller that sets it gets the same
  // ages on each run.
  const std::int64_t now = request.now ? *request.now : now_micros();

  std::vector<ProtectedHit> hits;
  // The reranker compares texts, so a request with only an embedding is ranked by weighted fusion
  // even when a reranker is attached.
  if (!reranker || !request.query) {
    hits = weighted_fusion(std::move(candidates), request.weights, now, request.k);
  } else {
    TRY(check_cancelled(flag));
    // The pins last until the end of this branch, which covers the reranker's reading of the
    // texts. The selection stage below takes its own.
    ASSIGN_OR_RETURN(auto pins, pin_candidate_atoms(engine, name, region, candidates));
    TRY(check_cancelled(flag));
    RerankInput input;
    input.query = *request.query;
    input.rrf_constant = reranker->k;
    input.weights = request.weights;
    input.now = now;
    input.flag = flag;
    auto reranked = rerank_fuse(*reranker->reranker, std::move(candidates), input, request.k);
    // Comes before the look at the reranker's result, so a cancellation wins over both a ranking
    // and a failure.
    TRY(check_cancelled(flag));
    if (!reranked) return std::unexpected(from_embedding_error(std::move(reranked.error())));
    hits = std::move(*reranked);
  }
  TRY(check_cancelled(flag));

  // Two limits apply in turn: request.k is passed to the ranking, controls.mmr.k to the selection.
  if (controls.mmr.enabled) {
    ASSIGN_OR_RETURN(auto selected,
                     select_and_materialize_hits(engine, name, region, std::move(hits), query,
                                                 controls.mmr.k, controls.mmr.lambda, flag));
    hits = std::move(selected);
  }

  if (request.graph) {
    // Collected after the selection, so only the neighbours of hits that survived it are read.
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const ProtectedHit& hit : hits) ids.push_back(hit.content().id);
    ExpansionRequest expansion;
    expansion.hit_ids = ids;
    expansion.kinds = request.kinds;
    expansion.payload_filter = request.payload_filter ? &*request.payload_filter : nullptr;
    expansion.scope = &*request.graph;
    ASSIGN_OR_RETURN(auto expanded, read_expansion_hits(engine, name, region, expansion, flag));
    TRY(check_cancelled(flag));
    const std::unordered_set<std::int64_t> direct(ids.begin(), ids.end());
    for (ProtectedHit& hit : expanded) {
      // A neighbour that is already a direct hit is skipped, and the rest follow the direct hits:
      // direct 3, 8 with expanded 8, 11 gives 3, 8, 11. The neighbours come on top of request.k,
      // so the result can be longer than that.
      if (!direct.contains(hit.content().id)) hits.push_back(std::move(hit));
    }
  }
  // Neighbours added by the expansion are recorded as accessed just like the direct hits.
  return record_hit_access(engine, session.region_id(), std::move(hits), controls.record_access,
                           flag);
}

}  // namespace keldorn::mem
