// Writes the whole persisted container of a cache entry: the body of its index, the
// header naming the index definition, the table's root stamp and the dictionaries in
// code order, and the body cut into chunks. Only tests and benchmarks persist segments;
// the product reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-vector/ann_cache_entry.h"
#include "keldorn-vector/segment_container.h"

namespace keldorn::vector {

struct SegmentContainer {
  SegmentHeader header;
  std::vector<std::vector<std::uint8_t>> chunks;
};

SegmentContainer write_segment_container(const AnnCacheEntry& entry,
                                         const AnnIndexDescriptor& descriptor,
                                         std::uint64_t root_page, std::uint64_t root_txn_id);

}  // namespace keldorn::vector
