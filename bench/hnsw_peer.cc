/*
 * Builds an hnswlib index for a chosen distance and forwards insertions and queries to it. The
 * constructor creates the distance space and then the index over it; search turns hnswlib's heap
 * into a sorted vector.
 */
#include "bench/hnsw_peer.h"

#include <hnswlib/hnswlib.h>

#include <algorithm>

namespace keldorn::bench {

// Member order matters: the index uses data owned by the space, and reverse destruction order
// removes the index first.
struct HnswPeer::Impl {
  std::unique_ptr<hnswlib::SpaceInterface<float>> space;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> index;
};

HnswPeer::HnswPeer(Space space, std::size_t dim, std::size_t capacity, std::size_t m,
                   std::size_t ef_construction)
    : impl_(std::make_unique<Impl>()) {
  if (space == Space::L2) {
    impl_->space = std::make_unique<hnswlib::L2Space>(dim);
  } else {
    impl_->space = std::make_unique<hnswlib::InnerProductSpace>(dim);
  }
  impl_->index = std::make_unique<hnswlib::HierarchicalNSW<float>>(impl_->space.get(), capacity, m,
                                                                   ef_construction);
}

// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it.
HnswPeer::~HnswPeer() = default;
HnswPeer::HnswPeer(HnswPeer&&) noexcept = default;
HnswPeer& HnswPeer::operator=(HnswPeer&&) noexcept = default;

void HnswPeer::add(const float* point, std::size_t label) {
  impl_->index->addPoint(point, label);
}

void HnswPeer::set_ef(std::size_t ef) {
  impl_->index->setEf(ef);
}

std::vector<std::pair<float, std::size_t>> HnswPeer::search(const float* query,
                                                            std::size_t k) const {
  auto found = impl_->index->searchKnn(query, k);
  std::vector<std::pair<float, std::size_t>> out;
  out.reserve(found.size());
  // The heap has the farthest match on top, so popping gives farthest first and the reversal below
  // puts the nearest first.
  while (!found.empty()) {
    out.emplace_back(found.top().first, found.top().second);
    found.pop();
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace keldorn::bench
