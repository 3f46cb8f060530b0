// The index record. Invariants: n >= 1 and at least one cell; cells are non-empty,
// distinct, in ascending tuple order and cover 0..n-1 contiguously; every point's codes
// equal its cell's tuple; each medoid belongs to its cell (the first point in the
// scan-only form); graph rows are strictly increasing, without self-edges or ids >= n.
// Vector data (points, SQ8, 1-bit words and signs, norms, support masks) is wiped when
// released.
#pragma once

#include <cstdint>
#include <vector>

#include "lorix-ann/binary_codes.h"
#include "lorix-ann/csr_graph.h"
#include "lorix-ann/lorix_config.h"
#include "lorix-ann/partition_tree.h"
#include "lorix-ann/point_store.h"
#include "lorix-ann/sq8_quantizer.h"
#include "lorix-ann/support_masks.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

struct LorixIndex {
  PointStore points;
  PartitionTree tree;
  CsrGraph graph;
  std::vector<std::uint32_t> medoids;
  std::vector<std::uint32_t> point_cell;
  std::vector<std::uint32_t> original_ids;
  Sq8Quantizer sq8;
  BinaryCodes binary;
  WipedVector<double> cosine_norms;
  SupportMasks support;
  LorixConfig config;
  std::uint32_t global_medoid = 0;
};

}  // namespace keldorn::lorix_ann
