// One atom on its way from a vector stage through the keyword stage into fusion or
// re-ranking: its opened kind, text and payload and the numbers the ranking reads. The
// candidate owns the opened content and wipes it when released (texts over their whole
// capacity, every text of the payload); moving it into a hit leaves nothing to wipe.
// Values of one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "keldorn-mem/engine/protected_hit.h"
#include "keldorn-mem/fusion/fused_scores.h"
#include "keldorn-mem/fusion/ranking_orders.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

class RecallCandidate {
 public:
  RecallCandidate() = default;
  ~RecallCandidate() { wipe(); }
  RecallCandidate(RecallCandidate&& other) noexcept;
  RecallCandidate& operator=(RecallCandidate&& other) noexcept;
  RecallCandidate(const RecallCandidate&) = delete;
  RecallCandidate& operator=(const RecallCandidate&) = delete;

  std::optional<std::int64_t> expires_at;
  std::string kind;
  std::string text;
  std::optional<float> distance;  // absent when it could not be computed
  sql::JsonTree payload;
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  float keyword = 0.0f;  // the BM25 score, 0 until the keyword stage writes it
  float importance = 0.0f;
  float confidence = 0.0f;
  bool immutable = false;

  FusionSignals signals() const { return {distance, keyword, importance, created_at}; }
  // Moves the content into a ranked hit with `relevance`; the candidate is left empty.
  ProtectedHit into_hit(std::optional<float> relevance);

 private:
  void wipe() noexcept;
};

}  // namespace keldorn::mem
