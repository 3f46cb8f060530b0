#include "keldorn-vector/segment_body_writer.h"

#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-vector/byte_writer.h"
#include "keldorn-vector/segment_body_format.h"

namespace keldorn::vector {

namespace {

template <typename C>
auto span_of(const C& c) {
  return std::span<const typename C::value_type>(c.data(), c.size());
}

void put_section(std::vector<std::uint8_t>& body, std::uint8_t tag,
                 const std::vector<std::uint8_t>& payload) {
  ByteWriter w(body);
  w.put<std::uint8_t>(tag);
  w.put<std::uint64_t>(payload.size());
  w.put_bytes(payload);
  w.put_bytes(crypto::blake3_hash(payload));
}

}  // namespace

std::vector<std::uint8_t> encode_segment_body(const AnnIndex& ann) {
  const LorixIndex& index = ann.index;
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> payload;
  ByteWriter w(payload);

  w.put<std::uint64_t>(index.graph.node_count);
  w.put_array(span_of(index.graph.offsets));
  w.put_array(span_of(index.graph.neighbors));
  put_section(body, 1, payload);

  payload.clear();
  w.put<std::uint64_t>(index.sq8.dim);
  w.put_array(span_of(index.sq8.codes));
  w.put_array(span_of(index.sq8.mins));
  w.put_array(span_of(index.sq8.scales));
  put_section(body, 3, payload);

  payload.clear();
  w.put<std::uint64_t>(index.binary.code_words);
  w.put<std::uint64_t>(index.binary.block_size);
  w.put_array(span_of(index.binary.words));
  w.put_array(span_of(index.binary.signs));
  put_section(body, 4, payload);

  payload.clear();
  w.put<std::uint64_t>(index.tree.attribute_count);
  w.put_array(span_of(index.tree.split_order));
  w.put<std::uint64_t>(index.tree.cells.size());
  for (const auto& cell : index.tree.cells) {
    w.put_array(span_of(cell.tuple));
    w.put_array(span_of(cell.points));
  }
  put_section(body, 5, payload);

  payload.clear();
  w.put<std::uint64_t>(ann.max_row_id);
  w.put<std::uint8_t>(ann.metric);
  w.put<std::uint16_t>(ann.dim);
  w.put<std::uint64_t>(index.global_medoid);
  w.put_array(span_of(index.medoids));
  w.put_array(span_of(index.point_cell));
  w.put_array(span_of(index.original_ids));
  w.put_array(span_of(ann.row_ids));
  put_section(body, 6, payload);

  payload.clear();
  w.put<std::uint64_t>(index.points.columns.size());
  w.put<std::uint64_t>(index.points.n);
  for (const auto& column : index.points.columns) w.put_array(span_of(column));
  put_section(body, 7, payload);

  payload.clear();
  w.put<std::uint64_t>(index.points.dim);
  w.put_array(span_of(index.points.vectors));
  put_section(body, 8, payload);
  crypto::secure_wipe(payload.data(), payload.size());
  return body;
}

}  // namespace keldorn::vector
