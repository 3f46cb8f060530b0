/*
 * Encodes an index once and derives the rest of the container from that one byte string. The
 * digest and the chunks are both taken from the same body, and the chunk count from the chunks, so
 * header and chunks agree.
 */
#include "keldorn-vector/segment_writer.h"

#include "keldorn-crypto/blake3.h"
#include "keldorn-vector/segment_body_writer.h"

namespace keldorn::vector {

SegmentContainer write_segment_container(const AnnCacheEntry& entry,
                                         const AnnIndexDescriptor& descriptor,
                                         std::uint64_t root_page, std::uint64_t root_txn_id) {
  // entry.index must be set, as it is dereferenced at once.
  const AnnIndex& index = *entry.index;
  const auto body = encode_segment_body(index);
  SegmentContainer out;
  SegmentHeader& h = out.header;
  h.config_digest = config_fingerprint(default_ann_config(descriptor.metric));
  h.dim = descriptor.dim;
  h.metric = descriptor.metric;
  h.point_count = index.point_count();
  h.max_row_id = index.max_row_id;
  h.root_page = root_page;
  h.root_txn_id = root_txn_id;
  h.vector_column = descriptor.vector_column;
  h.filter_columns.assign(descriptor.filter_columns.begin(), descriptor.filter_columns.end());
  for (const AnnDictionary& dictionary : entry.dictionaries) {
    std::vector<std::vector<std::uint8_t>> keys(dictionary.size());
    // Inverts key to code into a list indexed by code: {a: 1, b: 0} becomes [b, a]. Codes have to
    // be distinct and below the dictionary's size, because each one is used as an index.
    for (const auto& [key, code] : dictionary) keys[code].assign(key.begin(), key.end());
    h.dictionaries.push_back(std::move(keys));
  }
  h.body_digest = crypto::blake3_hash(body);
  out.chunks = chunk_segment_body(body);
  h.chunk_count = static_cast<std::uint32_t>(out.chunks.size());
  h.note = "written by the segment writer";
  return out;
}

}  // namespace keldorn::vector
