#include "lorix-ann/candidate.h"

#include <algorithm>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

bool candidate_less(const Candidate& a, const Candidate& b) {
  const auto ka = distance_key(a.distance);
  const auto kb = distance_key(b.distance);
  return ka != kb ? ka < kb : a.id < b.id;
}

bool push_bounded(std::vector<KeyedCandidate>& heap, KeyedCandidate candidate, std::uint64_t cap) {
  if (heap.size() < cap) {
    heap.push_back(candidate);
    std::push_heap(heap.begin(), heap.end());
    return true;
  }
  if (cap == 0 || candidate.key() >= heap.front().key()) return false;
  std::pop_heap(heap.begin(), heap.end());
  heap.back() = candidate;
  std::push_heap(heap.begin(), heap.end());
  return true;
}

bool push_bounded(std::vector<HammingCandidate>& heap, HammingCandidate candidate,
                  std::uint64_t cap) {
  if (heap.size() < cap) {
    heap.push_back(candidate);
    std::push_heap(heap.begin(), heap.end());
    return true;
  }
  if (cap == 0 || candidate.distance >= heap.front().distance) return false;
  std::pop_heap(heap.begin(), heap.end());
  heap.back() = candidate;
  std::push_heap(heap.begin(), heap.end());
  return true;
}

bool push_bounded(std::vector<Candidate>& heap, Candidate candidate, std::uint64_t cap) {
  if (heap.size() < cap) {
    heap.push_back(candidate);
    std::push_heap(heap.begin(), heap.end(), candidate_less);
    return true;
  }
  if (cap == 0 || !(candidate.distance < heap.front().distance)) return false;
  std::pop_heap(heap.begin(), heap.end(), candidate_less);
  heap.back() = candidate;
  std::push_heap(heap.begin(), heap.end(), candidate_less);
  return true;
}

void sort_candidates(std::vector<Candidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(), candidate_less);
}

}  // namespace keldorn::lorix_ann
