// hnswlib behind one translation unit: its headers define non-inline functions and
// variables, so every benchmark that measures it goes through this wrapper instead of
// including them. add() may be called from several threads at once, as hnswlib's
// addPoint may; searches only read.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace keldorn::bench {

class HnswPeer {
 public:
  enum class Space { L2, InnerProduct };

  HnswPeer(Space space, std::size_t dim, std::size_t capacity, std::size_t m,
           std::size_t ef_construction);
  ~HnswPeer();
  HnswPeer(HnswPeer&&) noexcept;
  HnswPeer& operator=(HnswPeer&&) noexcept;

  void add(const float* point, std::size_t label);
  void set_ef(std::size_t ef);
  // Up to k (distance, label) pairs, nearest first.
  std::vector<std::pair<float, std::size_t>> search(const float* query, std::size_t k) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldorn::bench
