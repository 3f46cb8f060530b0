// One atom on its way from a vector stage through the keyword stage into fusion or
// re-ranking: its opened kind, text and payload and the numbers the ranking reads. The
// candidate owns the opened content and wipes it when released (texts over their whole
// capacity, every text of the payload); moving it into a hit leaves nothing to wipe. A
// vector stage may copy the texts of many candidates into one CandidateTexts buffer
// instead of a string each: each candidate then owns its stretch of the buffer and wipes
// it when released, and the buffer is freed with the last of them. Values of one thread
// at a time; a CandidateTexts is filled by one thread before its candidates move on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-mem/fusion/fused_scores.h"
#include "keldorn-mem/fusion/ranking_orders.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

// Room for the texts of many candidates, one allocation for all of them.
class CandidateTexts {
 public:
  explicit CandidateTexts(std::size_t capacity)
      : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

  // The next `size` bytes of the buffer, or null when they would pass its capacity.
  char* take(std::size_t size) {
    if (size > capacity_ - used_) return nullptr;
    char* at = bytes_.get() + used_;
    used_ += size;
    return at;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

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
  std::string text;               // the text, unless it was copied into a CandidateTexts
  std::optional<float> distance;  // absent when it could not be computed
  sql::JsonTree payload;
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  float keyword = 0.0f;  // the BM25 score, 0 until the keyword stage writes it
  float importance = 0.0f;
  float confidence = 0.0f;
  bool immutable = false;

  FusionSignals signals() const { return {distance, keyword, importance, created_at}; }
  // The text the keyword stage and the re-ranker read, wherever it is held.
  std::string_view text_view() const {
    return texts_ ? std::string_view(shared_text_, shared_size_) : std::string_view(text);
  }
  // Copies `value` as the candidate's text into `texts`, or into `text` when `texts` is
  // null or full.
  void copy_text(const std::shared_ptr<CandidateTexts>& texts, std::string_view value);
  // Moves the content into a ranked hit with `relevance`; the candidate is left empty.
  ProtectedHit into_hit(std::optional<float> relevance);
  // The candidate of a hit's content, its texts and payload moved out; what a move leaves
  // behind stays with the hit, to be wiped with it.
  static RecallCandidate from_hit(RecallHit& hit);

 private:
  void wipe() noexcept;
  // The candidate's stretch of a shared buffer, which the candidate alone reads and wipes.
  std::shared_ptr<CandidateTexts> texts_;
  char* shared_text_ = nullptr;
  std::size_t shared_size_ = 0;
};

// Releases every candidate of the list, wiping each once, and empties it, on the calling
// thread.
void release_candidates(std::vector<RecallCandidate>& candidates);

}  // namespace keldorn::mem
