// Graph storage: the GraphBuilder gathers directed edges per node while a build runs;
// it is frozen into the compact CsrGraph (u32 offsets and neighbours, every row strictly
// increasing) that searches walk and segments persist.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lorix-ann/lorix_error.h"

namespace keldorn::lorix_ann {

struct CsrGraph {
  std::vector<std::uint32_t> offsets;  // n + 1 entries, offsets[0] = 0
  std::vector<std::uint32_t> neighbors;
  std::uint64_t node_count = 0;

  std::span<const std::uint32_t> row(std::uint64_t node) const {
    return {neighbors.data() + offsets[node], neighbors.data() + offsets[node + 1]};
  }
};

class GraphBuilder {
 public:
  static LorixResult<GraphBuilder> create(std::uint64_t n);

  LorixStatus add_directed(std::uint32_t from, std::uint32_t to);
  LorixStatus add_undirected(std::uint32_t a, std::uint32_t b);

  const std::vector<std::vector<std::uint32_t>>& rows() const { return rows_; }
  std::uint64_t row_count() const { return rows_.size(); }

  // A CSR of the rows as they are now; the builder is left unchanged.
  LorixResult<CsrGraph> snapshot_csr() const;
  // The final CSR; the builder is consumed either way.
  static LorixResult<CsrGraph> finish_csr(GraphBuilder builder);

 private:
  GraphBuilder() = default;
  LorixStatus check_node(std::uint32_t node) const;

  std::vector<std::vector<std::uint32_t>> rows_;
};

LorixResult<CsrGraph> csr_from_parts(std::vector<std::uint32_t> offsets,
                                     std::vector<std::uint32_t> neighbors,
                                     std::uint64_t node_count);

}  // namespace keldorn::lorix_ann

namespace keldorn::lorix_ann {

inline LorixResult<GraphBuilder> new_graph_builder(std::uint64_t n) {
  return GraphBuilder::create(n);
}
inline LorixResult<CsrGraph> snapshot_csr(const GraphBuilder& builder) {
  return builder.snapshot_csr();
}
inline LorixResult<CsrGraph> finish_csr(GraphBuilder builder) {
  return GraphBuilder::finish_csr(std::move(builder));
}

}  // namespace keldorn::lorix_ann
