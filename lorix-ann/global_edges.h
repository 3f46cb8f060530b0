// The edges that let a global traversal leave a cell: cross-cell edges chosen per point
// by a quantised search of the nearest other cells, random overlay edges and a chain
// through the cells' medoids, appended to the builder in that order.
#pragma once

#include <cstdint>
#include <vector>

#include "lorix-ann/csr_graph.h"
#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"

namespace keldorn::lorix_ann {

// Every subset of s of the k attributes, in lexicographic order (`count` = C(k, s)).
LorixResult<std::vector<std::vector<std::uint64_t>>> covering_subsets(std::uint64_t k,
                                                                      std::uint64_t s,
                                                                      std::uint64_t count);

// Runs the three stages over an index whose builder holds the local graphs.
LorixStatus add_global_edges(const LorixIndex& index, GraphBuilder& builder);

LorixStatus add_random_overlay(std::uint64_t n, std::uint64_t m_random, std::uint64_t seed,
                        GraphBuilder& builder);
LorixStatus link_medoid_chain(const std::vector<std::uint32_t>& medoids, GraphBuilder& builder);

}  // namespace keldorn::lorix_ann
