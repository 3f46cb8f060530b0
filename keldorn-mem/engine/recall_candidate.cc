/*
 * Moves opened atom content between candidates and into a hit without leaving readable remains.
 * Moved-from strings may still hold characters in their own storage, so wiping does not rely on
 * the move: a source is wiped by its destructor, and a target is wiped before it is overwritten.
 */
#include "keldorn-mem/engine/recall_candidate.h"

#include "keldorn-mem/engine/wipe.h"

namespace keldorn::mem {

RecallCandidate::RecallCandidate(RecallCandidate&& other) noexcept
    : expires_at(other.expires_at),
      kind(std::move(other.kind)),
      text(std::move(other.text)),
      distance(other.distance),
      payload(std::move(other.payload)),
      id(other.id),
      created_at(other.created_at),
      keyword(other.keyword),
      importance(other.importance),
      confidence(other.confidence),
      immutable(other.immutable) {}

RecallCandidate& RecallCandidate::operator=(RecallCandidate&& other) noexcept {
  if (this != &other) {
    // Has to come before the assignments, which may free or replace the old buffers. The
    // self-check above keeps a self-assignment from wiping its own content.
    wipe();
    expires_at = other.expires_at;
    kind = std::move(other.kind);
    text = std::move(other.text);
    distance = other.distance;
    payload = std::move(other.payload);
    id = other.id;
    created_at = other.created_at;
    keyword = other.keyword;
    importance = other.importance;
    confidence = other.confidence;
    immutable = other.immutable;
  }
  return *this;
}

// The keyword score is not carried over; the caller's `relevance` goes into the hit instead.
ProtectedHit RecallCandidate::into_hit(std::optional<float> relevance) {
  RecallHit hit;
  hit.id = id;
  hit.kind = std::move(kind);
  hit.text = std::move(text);
  hit.payload = std::move(payload);
  hit.importance = importance;
  hit.confidence = confidence;
  hit.relevance = relevance;
  hit.distance = distance;
  hit.created_at = created_at;
  hit.expires_at = expires_at;
  hit.immutable = immutable;
  wipe();
  return ProtectedHit(std::move(hit));
}

// Covers only the content; the id, times and scores keep their values.
void RecallCandidate::wipe() noexcept {
  wipe_string(kind);
  wipe_string(text);
  wipe_json(payload);
}

}  // namespace keldorn::mem
