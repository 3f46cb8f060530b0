#include "lorix-ann/candidate.h"

#include <algorithm>
#include <array>
#include <utility>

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

void sort_packed(std::vector<std::uint64_t>& packed) {
  // Below this many values the comparisons cost less than the counting passes.
  constexpr std::size_t kCountedFrom = 512;
  const std::size_t n = packed.size();
  if (n < kCountedFrom) {
    std::sort(packed.begin(), packed.end());
    return;
  }
  // One count of every byte's values, taken in a single read of the list.
  std::vector<std::array<std::uint32_t, 256>> counts(8);
  for (const std::uint64_t value : packed) {
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(value >> (8 * b)) & 0xff];
  }
  std::vector<std::uint64_t> other(n);
  for (std::size_t b = 0; b < 8; ++b) {
    std::array<std::uint32_t, 256>& count = counts[b];
    // A byte that every value shares leaves the order as it is.
    const std::uint64_t shared = (packed.front() >> (8 * b)) & 0xff;
    if (count[shared] == n) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& c : count) at += std::exchange(c, at);
    // Values of equal bytes keep the order the earlier bytes gave them.
    for (const std::uint64_t value : packed) other[count[(value >> (8 * b)) & 0xff]++] = value;
    packed.swap(other);
  }
}

void keep_first_sorted(std::vector<std::uint64_t>& packed, std::size_t kept) {
  // Sorting every candidate costs less than selecting the first ones and sorting those,
  // unless they are many more than are kept.
  if (packed.size() > 2 * kept) {
    std::nth_element(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(kept),
                     packed.end());
    packed.resize(kept);
  }
  sort_packed(packed);
  packed.resize(kept);
}

}  // namespace keldorn::lorix_ann
