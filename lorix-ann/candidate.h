// Candidates and their order: distance in IEEE total order, then ascending point id.
// Bounded heaps keep the best `cap` candidates with the worst at the root; the keyed
// form never lets an equal key displace the root, the f32 form admits only a distance
// smaller than the root's by ordinary comparison (never a NaN).
#pragma once

#include <cstdint>
#include <vector>

namespace keldorn::lorix_ann {

struct Candidate {
  std::uint32_t id = 0;
  float distance = 0.0f;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// A u32 key (distance key or Hamming distance) with its point id, packed so that the
// packed value orders by (key, id).
struct KeyedCandidate {
  std::uint64_t packed = 0;

  static KeyedCandidate of(std::uint32_t key, std::uint32_t id) {
    return {(static_cast<std::uint64_t>(key) << 32) | id};
  }
  std::uint32_t key() const { return static_cast<std::uint32_t>(packed >> 32); }
  std::uint32_t id() const { return static_cast<std::uint32_t>(packed); }
  friend auto operator<=>(const KeyedCandidate&, const KeyedCandidate&) = default;
};

// Max-heaps (std::push_heap order) over the candidate forms; true when the candidate
// was admitted.
bool push_bounded(std::vector<KeyedCandidate>& heap, KeyedCandidate candidate, std::uint64_t cap);
bool push_bounded(std::vector<Candidate>& heap, Candidate candidate, std::uint64_t cap);

// Hamming distances are u64; the shortlist heap keeps (distance, id) pairs.
struct HammingCandidate {
  std::uint64_t distance = 0;
  std::uint32_t id = 0;
  friend auto operator<=>(const HammingCandidate&, const HammingCandidate&) = default;
};
bool push_bounded(std::vector<HammingCandidate>& heap, HammingCandidate candidate,
                  std::uint64_t cap);

bool candidate_less(const Candidate& a, const Candidate& b);
void sort_candidates(std::vector<Candidate>& candidates);

// Sorts packed candidates ascending, so by (key, id). A long list is sorted by its bytes,
// one pass over it for each byte that is not the same in every value, rather than by
// comparisons.
void sort_packed(std::vector<std::uint64_t>& packed);
// Keeps the `kept` lowest packed candidates (at most packed.size()), ascending.
void keep_first_sorted(std::vector<std::uint64_t>& packed, std::size_t kept);

}  // namespace keldorn::lorix_ann
