// Per-cell local graphs. A cell of at most m_local + 1 points becomes a complete graph;
// a larger one gets a two-pass Vamana graph (greedy search plus robust pruning) driven by
// a generator seeded from the configuration's seed and the cell index, plus a path
// through its consecutive ids so the whole cell is reachable from its medoid. No edge
// leaves its cell.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lorix-ann/csr_graph.h"
#include "lorix-ann/lorix_config.h"
#include "lorix-ann/lorix_error.h"
#include "lorix-ann/partition_tree.h"
#include "lorix-ann/point_store.h"

namespace keldorn::lorix_ann {

using Edge = std::pair<std::uint32_t, std::uint32_t>;

std::vector<Edge> local_graph_edges(const PartitionCell& cell, std::uint64_t cell_index,
                                    const PointStore& store, const LorixConfig& config);

// One task per cell on the current task arena; the edges go to the builder in cell order.
LorixStatus build_local_graphs(const PointStore& store, const std::vector<PartitionCell>& cells,
                               const LorixConfig& config, GraphBuilder& builder);

}  // namespace keldorn::lorix_ann
