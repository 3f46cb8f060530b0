#include "keldorn-mem/ranking/recall_candidate.h"

#include <cstring>
#include <memory>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"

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
      immutable(other.immutable),
      texts_(std::move(other.texts_)),
      shared_text_(std::exchange(other.shared_text_, nullptr)),
      shared_size_(std::exchange(other.shared_size_, 0)) {}

RecallCandidate& RecallCandidate::operator=(RecallCandidate&& other) noexcept {
  // The old content goes as a released candidate's does, wiped, and the new one comes as
  // a move brings it.
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

RecallCandidate RecallCandidate::from_hit(RecallHit& hit) {
  RecallCandidate c;
  c.id = hit.id;
  c.kind = std::move(hit.kind);
  c.text = std::move(hit.text);
  c.payload = std::move(hit.payload);
  c.distance = hit.distance;
  copy_atom_numbers(c, hit);
  return c;
}

ProtectedHit RecallCandidate::into_hit(std::optional<float> relevance) {
  RecallHit hit;
  hit.id = id;
  hit.kind = std::move(kind);
  hit.text = texts_ ? std::string(text_view()) : std::move(text);
  hit.payload = std::move(payload);
  hit.relevance = relevance;
  hit.distance = distance;
  copy_atom_numbers(hit, *this);
  wipe();
  return ProtectedHit(std::move(hit));
}

void RecallCandidate::copy_text(const std::shared_ptr<CandidateTexts>& texts,
                                std::string_view value) {
  char* at = texts ? texts->take(value.size()) : nullptr;
  if (at == nullptr) {
    text.assign(value);
    return;
  }
  if (!value.empty()) std::memcpy(at, value.data(), value.size());
  texts_ = texts;
  shared_text_ = at;
  shared_size_ = value.size();
}

void release_candidates(std::vector<RecallCandidate>& candidates) {
  // Each candidate's destructor wipes it, once. Handing a long list to the pool costs
  // more than the wipes themselves: waking the workers and moving the candidates' lines
  // over to them.
  candidates.clear();
}

void RecallCandidate::wipe() noexcept {
  wipe_string(kind);
  wipe_string(text);
  wipe_json(payload);
  if (texts_) {
    crypto::secure_wipe(shared_text_, shared_size_);
    texts_.reset();
    shared_text_ = nullptr;
    shared_size_ = 0;
  }
}

}  // namespace keldorn::mem
