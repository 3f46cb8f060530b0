#include "lorix-ann/cross_cell_edges.h"

namespace keldorn::lorix_ann {

LorixStatus add_cross_cell_edges(const LorixIndex& index, const CsrGraph&, GraphBuilder&) {
  if (index.config.m_greedy == 0 || index.tree.cells.size() < 2) return {};
  return std::unexpected(LorixError::invalid_input("cross-cell edges are not available yet"));
}

}  // namespace keldorn::lorix_ann
