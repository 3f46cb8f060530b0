// Cross-cell edges: every cell ranks the other cells by the SQ8 distance between
// medoids and keeps the nearest T as targets; every point gathers candidates from its
// cell's targets, ranks them exactly and picks up to m_greedy neighbours greedily,
// preferring near candidates whose attribute combinations are not yet covered.
#pragma once

#include <cstdint>
#include <vector>

#include "lorix-ann/csr_graph.h"
#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"

namespace keldorn::lorix_ann {

struct TargetTable {
  std::vector<std::uint32_t> cells;  // N rows of T cell indices
  std::uint64_t per_cell = 0;        // T
};

// The SQ8 code distance between two stored points, as a distance key.
std::uint32_t sq8_code_key(const Sq8Quantizer& sq8, std::uint32_t a, std::uint32_t b);

LorixResult<TargetTable> build_target_table(const std::vector<std::uint32_t>& medoids,
                                            const Sq8Quantizer& sq8, const LorixConfig& config,
                                            std::uint64_t E);

// Appends the cross-cell edges of every point; `local` is the CSR of the local graphs.
LorixStatus add_cross_cell_edges(const LorixIndex& index, const CsrGraph& local,
                                 GraphBuilder& builder);

}  // namespace keldorn::lorix_ann
