#include "keldorn-vector/segment_body_writer.h"

#include <array>
#include <span>

#include "keldorn-crypto/blake3.h"
#include "keldorn-vector/byte_writer.h"
#include "keldorn-vector/segment_body_format.h"

namespace keldorn::vector {

namespace {

constexpr std::size_t kSectionCount = kSegmentSections.size();
// A tag byte and a u64 payload length before each payload, its digest after.
constexpr std::size_t kFramingBytes = 1 + 8 + kSectionDigestSize;

template <typename C>
auto span_of(const C& c) {
  return std::span<const typename C::value_type>(c.data(), c.size());
}

// Counts the bytes a ByteWriter would append, through the same calls.
class ByteCounter {
 public:
  template <typename T>
  void put(T) {
    bytes_ += sizeof(T);
  }
  void put_bytes(std::span<const std::uint8_t> bytes) { bytes_ += bytes.size(); }
  template <typename T>
  void put_array(std::span<const T> values) {
    bytes_ += 8 + values.size_bytes();
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// The payload of section `i` of kSegmentSections, written through `w`: the one statement of
// every payload's layout, used both to size the body and to write it.
template <typename Writer>
void put_payload(Writer& w, const AnnIndex& ann, std::size_t i) {
  const LorixIndex& index = ann.index;
  switch (i) {
    case 0:
      w.template put<std::uint64_t>(index.graph.node_count);
      w.put_array(span_of(index.graph.offsets));
      w.put_array(span_of(index.graph.neighbors));
      return;
    case 1:
      w.template put<std::uint64_t>(index.sq8.dim);
      w.put_array(span_of(index.sq8.codes));
      w.put_array(span_of(index.sq8.mins));
      w.put_array(span_of(index.sq8.scales));
      return;
    case 2:
      w.template put<std::uint64_t>(index.binary.code_words);
      w.template put<std::uint64_t>(index.binary.block_size);
      w.put_array(span_of(index.binary.words));
      w.put_array(span_of(index.binary.signs));
      return;
    case 3:
      w.template put<std::uint64_t>(index.tree.attribute_count);
      w.put_array(span_of(index.tree.split_order));
      w.template put<std::uint64_t>(index.tree.cells.size());
      for (const auto& cell : index.tree.cells) {
        w.put_array(span_of(cell.tuple));
        w.put_array(span_of(cell.points));
      }
      return;
    case 4:
      w.template put<std::uint64_t>(ann.max_row_id);
      w.template put<std::uint8_t>(ann.metric);
      w.template put<std::uint16_t>(ann.dim);
      w.template put<std::uint64_t>(index.global_medoid);
      w.put_array(span_of(index.medoids));
      w.put_array(span_of(index.point_cell));
      w.put_array(span_of(index.original_ids));
      w.put_array(span_of(ann.row_ids));
      return;
    case 5:
      w.template put<std::uint64_t>(index.points.columns.size());
      w.template put<std::uint64_t>(index.points.n);
      for (const auto& column : index.points.columns) w.put_array(span_of(column));
      return;
    default:
      w.template put<std::uint64_t>(index.points.dim);
      w.put_array(span_of(index.points.vectors));
      return;
  }
}

std::array<std::size_t, kSectionCount> payload_sizes(const AnnIndex& ann) {
  std::array<std::size_t, kSectionCount> sizes{};
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    ByteCounter counter;
    put_payload(counter, ann, i);
    sizes[i] = counter.bytes();
  }
  return sizes;
}

std::size_t body_size(const std::array<std::size_t, kSectionCount>& sizes) {
  std::size_t total = 0;
  for (std::size_t size : sizes) total += kFramingBytes + size;
  return total;
}

}  // namespace

std::size_t segment_body_size(const AnnIndex& ann) {
  return body_size(payload_sizes(ann));
}

void append_segment_body(const AnnIndex& ann, std::vector<std::uint8_t>& out) {
  const auto sizes = payload_sizes(ann);
  // With the whole body reserved, no append below reallocates: every payload is
  // written once, where it stays, and no stale copy of it is left in freed memory.
  out.reserve(out.size() + body_size(sizes));
  ByteWriter w(out);
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    w.put<std::uint8_t>(kSegmentSections[i].tag);
    w.put<std::uint64_t>(sizes[i]);
    const std::size_t start = out.size();
    put_payload(w, ann, i);
    w.put_bytes(crypto::blake3_hash(std::span<const std::uint8_t>(out).subspan(start, sizes[i])));
  }
}

std::vector<std::uint8_t> encode_segment_body(const AnnIndex& ann) {
  std::vector<std::uint8_t> body;
  append_segment_body(ann, body);
  return body;
}

}  // namespace keldorn::vector
