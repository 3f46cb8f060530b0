// Rebuilding an index from a persisted segment's decoded parts. Nothing persisted is
// trusted: the point store, SQ8 quantiser and 1-bit code metadata are recomputed from
// the vectors and must match byte for byte; the tree, graph, medoids and id lists are
// checked against the points and the invariants of an index. The rebuilt index carries
// the default configuration with the persisted metric. On success it comes back with
// the fields the segment carries for its owner; on failure everything is released (and
// vector data wiped).
#pragma once

#include <cstdint>
#include <vector>

#include "lorix-ann/lorix_error.h"
#include "lorix-ann/lorix_index.h"

namespace keldorn::lorix_ann {

struct SegmentParts {
  CsrGraph graph;
  Sq8Quantizer sq8;
  BinaryCodes binary;
  PartitionTree tree;
  std::vector<std::uint32_t> medoids;
  std::vector<std::uint32_t> point_cell;
  std::vector<std::uint32_t> original_ids;
  std::vector<std::uint64_t> external_row_ids;
  std::vector<AttributeColumn> attribute_columns;
  VectorData vectors;  // emptied by the caller, who passes the vectors separately
  std::uint64_t bookkeeping = 0;
  std::uint64_t point_count = 0;
  std::uint32_t global_medoid = 0;
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
};

struct RebuiltIndex {
  LorixIndex index;
  std::vector<std::uint64_t> external_row_ids;
  std::uint64_t bookkeeping = 0;
  std::uint16_t dim = 0;
  std::uint8_t metric = 0;
};

LorixResult<RebuiltIndex> index_from_parts(SegmentParts parts, VectorData vectors);

}  // namespace keldorn::lorix_ann
