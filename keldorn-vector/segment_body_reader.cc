/*
 * Decodes the bytes of a segment body into the parts an index is put together from.
 * decode_segment_body walks the sections in their fixed order: BodyCursor checks a section's tag,
 * length and digest and hands out its payload, and the reader for that section copies it into one
 * shared DecodeState through a PayloadCursor. Checks that span sections run once everything is
 * read, and assemble then moves the arrays into SegmentParts. The first error ends the decode, and
 * cancellation is polled along the way, so long hashes and copies can stop midway.
 */
#include "keldorn-vector/segment_body_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "keldorn-base/try.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-vector/segment_body_format.h"

namespace keldorn::vector {

namespace {

constexpr std::size_t kElementPollInterval = 1024;
constexpr std::size_t kSplitOrderBlock = 8192;

std::unexpected<SegmentReadError> fail(SegmentError error) {
  return std::unexpected(SegmentReadError::of(std::move(error)));
}
std::unexpected<SegmentReadError> fail(SegmentErrorKind kind, std::string_view name) {
  return fail(SegmentError::named(kind, std::string(name)));
}
std::unexpected<SegmentReadError> inconsistent(std::string_view text) {
  return fail(SegmentErrorKind::Inconsistent, text);
}
std::unexpected<SegmentReadError> cancelled() {
  return std::unexpected(SegmentReadError::cancelled());
}

// Clears the size() elements in use, not spare capacity, so it must run before a vector is shrunk
// or emptied.
template <typename V>
void wipe(V& values) {
  crypto::secure_wipe(values.data(), values.size() * sizeof(typename V::value_type));
}

// Sizes `out` to `count` elements; false when the memory cannot be had.
template <typename V>
bool try_resize(V& out, std::size_t count) {
  try {
    out.resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// A read position inside one section's payload; every shortfall is Truncated(section).
class PayloadCursor {
 public:
  // Keeps only a view of the payload, so the body must outlive the cursor. The section readers
  // take the cursor by value and advance their own copy.
  PayloadCursor(std::span<const std::uint8_t> payload, std::string_view section)
      : data_(payload), section_(section) {}

  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t size() const { return data_.size(); }
  std::string_view section() const { return section_; }

  template <typename T>
  SegmentResult<T> read() {
    if (remaining() < sizeof(T)) return fail(SegmentErrorKind::Truncated, section_);
    T value;
    // The format has no padding, so a field may start at any address; memcpy reads it where a cast
    // pointer would need alignment.
    std::memcpy(&value, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return value;
  }

  // A u64 count and that many elements, copied in 64 KiB steps.
  template <typename V>
  SegmentResult<void> read_array(V& out, const CancelCheck& cancel) {
    using T = typename V::value_type;
    auto count = read<std::uint64_t>();
    if (!count) return std::unexpected(count.error());
    // Dividing the room instead of multiplying the count avoids overflow: 2^62 elements of 4 bytes
    // would wrap to 0 bytes and pass. It also bounds the allocation by the payload's real size.
    if (*count > remaining() / sizeof(T)) return fail(SegmentErrorKind::Truncated, section_);
    return read_elements(out, static_cast<std::size_t>(*count), cancel);
  }

  // The caller must have checked that count elements remain. The position moves on only after the
  // whole copy.
  template <typename V>
  SegmentResult<void> read_elements(V& out, std::size_t count, const CancelCheck& cancel) {
    using T = typename V::value_type;
    if (!try_resize(out, count)) {
      return std::unexpected(SegmentReadError::allocation_failed(std::string(section_)));
    }
    const std::size_t bytes = count * sizeof(T);
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t done = 0;
    while (done < bytes) {
      // Polled before each step and once after the last, so 100000 bytes, copied as 65536 and
      // 34464, poll three times. A cancelled copy is wiped here, as out may already hold part of
      // the data.
      if (cancel.cancelled()) {
        wipe(out);
        return cancelled();
      }
      const std::size_t step = std::min(kSegmentStepBytes, bytes - done);
      std::memcpy(target + done, data_.data() + pos_ + done, step);
      done += step;
    }
    pos_ += bytes;
    if (cancel.cancelled()) {
      wipe(out);
      return cancelled();
    }
    return {};
  }

  // A u64 count and room for that many elements, passed over.
  template <typename T>
  SegmentResult<std::uint64_t> skip_array() {
    auto count = read<std::uint64_t>();
    if (!count) return std::unexpected(count.error());
    if (*count > remaining() / sizeof(T)) return fail(SegmentErrorKind::Truncated, section_);
    // Cannot overflow or pass the end, since the count was held against the remaining bytes;
    // nothing is copied, so there is no poll.
    pos_ += static_cast<std::size_t>(*count) * sizeof(T);
    return *count;
  }

  SegmentResult<void> finish() const {
    if (pos_ != data_.size()) return fail(SegmentErrorKind::TrailingData, section_);
    return {};
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::string_view section_;
};

// Walks the body section by section and gives out a payload only after its digest matched. A
// failed call can leave the position inside a section, so a cursor that has failed must not be
// asked again.
class BodyCursor {
 public:
  explicit BodyCursor(std::span<const std::uint8_t> body) : body_(body) {}

  bool at_end() const { return pos_ == body_.size(); }

  SegmentResult<PayloadCursor> section(const SegmentSection& section, const CancelCheck& cancel) {
    if (cancel.cancelled()) return cancelled();
    if (pos_ == body_.size()) return fail(SegmentErrorKind::Truncated, section.name);
    const std::uint8_t tag = body_[pos_];
    if (tag != section.tag) {
      return fail(SegmentError::numbers(SegmentErrorKind::TagMismatch, section.tag, tag));
    }
    ++pos_;
    if (body_.size() - pos_ < 8) return fail(SegmentErrorKind::Truncated, section.name);
    std::uint64_t length = 0;
    std::memcpy(&length, body_.data() + pos_, 8);
    pos_ += 8;
    const std::size_t left = body_.size() - pos_;
    // The first test keeps left - length from wrapping. With 40 bytes left a length of 8 leaves
    // exactly the 32 of the digest; a length of 9 is Truncated.
    if (length > left || left - length < kSectionDigestSize) {
      return fail(SegmentErrorKind::Truncated, section.name);
    }
    const auto payload = body_.subspan(pos_, length);
    auto digest = hash_cancellable(payload, cancel);
    if (!digest) return std::unexpected(digest.error());
    if (std::memcmp(digest->data(), body_.data() + pos_ + length, kSectionDigestSize) != 0) {
      return fail(SegmentErrorKind::DigestMismatch, section.name);
    }
    pos_ += length + kSectionDigestSize;
    return PayloadCursor(payload, section.name);
  }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

// Every array of a decode in progress; whatever is still held when it goes is wiped.
struct DecodeState {
  std::uint64_t node_count = 0;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> neighbors;
  std::uint64_t sq8_dim = 0;
  lorix_ann::WipedVector<std::uint8_t> codes;
  lorix_ann::VectorData mins;
  lorix_ann::VectorData scales;
  std::uint64_t code_words = 0;
  std::uint64_t block_size = 0;
  lorix_ann::WipedVector<std::uint64_t> words;
  lorix_ann::VectorData signs;
  std::uint64_t attribute_count = 0;
  std::vector<std::uint64_t> split_order;
  std::vector<lorix_ann::PartitionCell> cells;
  std::uint64_t snapshot_max = 0;
  std::uint8_t metric = 0;
  std::uint16_t dim = 0;
  std::uint64_t global_medoid = 0;
  std::vector<std::uint32_t> medoids;
  std::vector<std::uint32_t> point_cell;
  std::vector<std::uint32_t> original_ids;
  std::vector<std::uint64_t> row_ids;
  std::uint64_t point_count = 0;
  std::vector<lorix_ann::AttributeColumn> columns;
  std::uint64_t vector_dim = 0;
  // Set before the first section is read. When false the floats are passed over and vectors stays
  // empty.
  bool keep_vectors = true;
  // Counts floats, not points, whether they were kept or skipped, so cross_check works either way.
  std::uint64_t vector_count = 0;
  lorix_ann::VectorData vectors;

  // Wipes the plain vectors by hand; the WipedVector and VectorData members are left to their own
  // type. Arrays that assemble moved into the parts took their storage with them, so the finished
  // parts are not touched.
  ~DecodeState() {
    wipe(offsets);
    wipe(neighbors);
    wipe(split_order);
    for (auto& cell : cells) {
      wipe(cell.tuple);
      wipe(cell.points);
    }
    wipe(medoids);
    wipe(point_cell);
    wipe(original_ids);
    wipe(row_ids);
    for (auto& column : columns) wipe(column);
  }
};

SegmentResult<void> read_graph(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  if (p.size() < 8) return fail(SegmentErrorKind::Truncated, "graph");
  ASSIGN_OR_RETURN(s.node_count, p.read<std::uint64_t>());
  TRY(p.read_array(s.offsets, cancel));
  TRY(p.read_array(s.neighbors, cancel));
  TRY(p.finish());
  // The largest u64 is turned away first because adding 1 would wrap to 0 and match an empty
  // offsets array. Otherwise 3 nodes need 4 offsets, one start per node and a final end.
  if (s.node_count == std::numeric_limits<std::uint64_t>::max() ||
      s.offsets.size() != s.node_count + 1) {
    return inconsistent("graph offsets length != n+1");
  }
  return {};
}

SegmentResult<void> read_sq8(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  if (p.size() < 8) return fail(SegmentErrorKind::Truncated, "sq8");
  ASSIGN_OR_RETURN(s.sq8_dim, p.read<std::uint64_t>());
  TRY(p.read_array(s.codes, cancel));
  TRY(p.read_array(s.mins, cancel));
  TRY(p.read_array(s.scales, cancel));
  return p.finish();
}

SegmentResult<void> read_binary(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  if (p.size() < 16) return fail(SegmentErrorKind::Truncated, "binary");
  ASSIGN_OR_RETURN(s.code_words, p.read<std::uint64_t>());
  ASSIGN_OR_RETURN(s.block_size, p.read<std::uint64_t>());
  TRY(p.read_array(s.words, cancel));
  TRY(p.read_array(s.signs, cancel));
  return p.finish();
}

SegmentResult<void> read_tree(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  const std::size_t length = p.size();
  if (length < 16) return fail(SegmentErrorKind::Truncated, "tree");
  ASSIGN_OR_RETURN(s.attribute_count, p.read<std::uint64_t>());
  std::uint64_t split_count = 0;
  ASSIGN_OR_RETURN(split_count, p.read<std::uint64_t>());
  // 24 bytes go to the three counts: attributes, splits and cells. A 40-byte payload therefore has
  // room for 2 split entries; a larger count fails before anything is allocated.
  const std::uint64_t split_room = length < 24 ? 0 : (length - 24) / 8;
  if (split_count > split_room) {
    return fail(SegmentErrorKind::CountExceedsPayload, "tree split order");
  }
  if (!try_resize(s.split_order, split_count)) {
    return std::unexpected(SegmentReadError::allocation_failed("tree split order"));
  }
  for (std::size_t start = 0; start < split_count; start += kSplitOrderBlock) {
    if (cancel.cancelled()) return cancelled();
    const std::size_t end = std::min<std::size_t>(split_count, start + kSplitOrderBlock);
    for (std::size_t i = start; i < end; ++i) {
      ASSIGN_OR_RETURN(s.split_order[i], p.read<std::uint64_t>());
    }
  }
  if (cancel.cancelled()) return cancelled();
  std::uint64_t cell_count = 0;
  ASSIGN_OR_RETURN(cell_count, p.read<std::uint64_t>());
  // Even an empty cell takes 16 bytes, one u64 count for each of its two arrays, so 50 remaining
  // bytes hold at most 3 cells.
  if (cell_count > p.remaining() / 16) {
    return fail(SegmentErrorKind::CountExceedsPayload, "tree cells");
  }
  if (!try_resize(s.cells, cell_count)) {
    return std::unexpected(SegmentReadError::allocation_failed("tree cells"));
  }
  for (auto& cell : s.cells) {
    if (cancel.cancelled()) return cancelled();
    TRY(p.read_array(cell.tuple, cancel));
    TRY(p.read_array(cell.points, cancel));
  }
  return p.finish();
}

SegmentResult<void> read_ids(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  // Nine bytes cover the snapshot maximum and the metric, so an unknown metric is reported before
  // a short payload: 12 bytes with metric 7 give UnknownMetric, with metric 2 Truncated.
  if (p.size() < 9) return fail(SegmentErrorKind::Truncated, "ids");
  ASSIGN_OR_RETURN(s.snapshot_max, p.read<std::uint64_t>());
  ASSIGN_OR_RETURN(s.metric, p.read<std::uint8_t>());
  if (s.metric > 2)
    return fail(SegmentError::numbers(SegmentErrorKind::UnknownMetric, s.metric, 0));
  if (p.size() < kIdsFixedBytes) return fail(SegmentErrorKind::Truncated, "ids");
  ASSIGN_OR_RETURN(s.dim, p.read<std::uint16_t>());
  ASSIGN_OR_RETURN(s.global_medoid, p.read<std::uint64_t>());
  // Stored as u64 but handed on as u32, so the range is settled here and the cast in assemble
  // loses nothing.
  if (s.global_medoid > std::numeric_limits<std::uint32_t>::max()) {
    return fail(SegmentErrorKind::ValueOutOfRange, "global medoid");
  }
  TRY(p.read_array(s.medoids, cancel));
  TRY(p.read_array(s.point_cell, cancel));
  TRY(p.read_array(s.original_ids, cancel));
  TRY(p.read_array(s.row_ids, cancel));
  return p.finish();
}

SegmentResult<void> read_attrs(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  const std::size_t length = p.size();
  if (length < 16) return fail(SegmentErrorKind::Truncated, "attrs");
  std::uint64_t column_count = 0;
  ASSIGN_OR_RETURN(column_count, p.read<std::uint64_t>());
  // 16 bytes are the two counts, and each column needs 8 more for its own: a payload of 40 bytes
  // allows at most 3 columns.
  if (column_count > (length - 16) / 8) {
    return fail(SegmentErrorKind::CountExceedsPayload, "attribute columns");
  }
  // This count is the n that the columns here and the arrays in cross_check are measured against.
  ASSIGN_OR_RETURN(s.point_count, p.read<std::uint64_t>());
  if (!try_resize(s.columns, column_count)) {
    return std::unexpected(SegmentReadError::allocation_failed("attribute columns"));
  }
  for (auto& column : s.columns) {
    if (cancel.cancelled()) return cancelled();
    TRY(p.read_array(column, cancel));
    if (column.size() != s.point_count) return inconsistent("attr column length != n");
  }
  return p.finish();
}

SegmentResult<void> read_vectors(PayloadCursor p, DecodeState& s, const CancelCheck& cancel) {
  if (p.size() < 8) return fail(SegmentErrorKind::Truncated, "vectors");
  ASSIGN_OR_RETURN(s.vector_dim, p.read<std::uint64_t>());
  if (s.keep_vectors) {
    TRY(p.read_array(s.vectors, cancel));
    s.vector_count = s.vectors.size();
  } else {
    ASSIGN_OR_RETURN(s.vector_count, p.skip_array<float>());
  }
  return p.finish();
}

SegmentResult<void> cross_check(DecodeState& s) {
  const std::uint64_t n = s.point_count;
  std::uint64_t product = 0;
  // The product is made in 64 bits with an overflow test, since a wrapped value could equal
  // vector_count by chance. For 3 points of dim 4 it is 12 floats.
  if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(s.dim), &product) ||
      product > std::numeric_limits<std::size_t>::max()) {
    return inconsistent("n*dim overflows usize");
  }
  if (s.vector_dim != s.dim) {
    return inconsistent("vector section dimension disagrees with ids dimension");
  }
  if (s.vector_count != product) {
    return fail(SegmentError::numbers(SegmentErrorKind::VectorLength, s.vector_count, product));
  }
  if (s.row_ids.size() != n || s.original_ids.size() != n || s.point_cell.size() != n) {
    return inconsistent("id arrays disagree on n");
  }
  // Points are numbered with u32 in original_ids, so a larger n could not be addressed.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return inconsistent("point count exceeds u32 ids");
  }
  return {};
}

// Puts each row id back at its original position and demands strictly ascending order there:
// original_ids 2, 0, 1 with row_ids 12, 5, 9 give 5, 9, 12. build_ann_index numbers its sorted
// rows by the same rule.
SegmentResult<void> check_row_id_order(const DecodeState& s, const CancelCheck& cancel) {
  const std::size_t n = s.point_count;
  std::vector<std::uint64_t> ordered;
  if (!try_resize(ordered, n)) {
    return std::unexpected(SegmentReadError::allocation_failed("external row-id order"));
  }
  std::vector<std::uint8_t> seen;
  if (!try_resize(seen, n)) {
    return std::unexpected(SegmentReadError::allocation_failed("original-id permutation"));
  }
  for (std::size_t p = 0; p < n; ++p) {
    if (p % kElementPollInterval == 0 && cancel.cancelled()) return cancelled();
    const std::uint32_t o = s.original_ids[p];
    // o is compared with n before it indexes seen. n entries, all below n and none repeated, must
    // name every position once, so ordered has no gaps.
    if (o >= n || seen[o]) return inconsistent("original ids are not a permutation of 0..n");
    seen[o] = 1;
    ordered[o] = s.row_ids[p];
  }
  // With no points there is no last id to compare, so snapshot_max is not checked.
  if (n == 0) return {};
  if (cancel.cancelled()) return cancelled();
  for (std::size_t i = 1; i < n; ++i) {
    if (i % kElementPollInterval == 0 && cancel.cancelled()) return cancelled();
    if (ordered[i] == ordered[i - 1]) {
      return fail(SegmentError::numbers(SegmentErrorKind::DuplicateExternalRowId, ordered[i], 0));
    }
    if (ordered[i] < ordered[i - 1]) {
      return inconsistent("external row ids do not follow original-id order");
    }
  }
  if (ordered.back() != s.snapshot_max) {
    return fail(SegmentError::numbers(SegmentErrorKind::SnapshotMaxMismatch, s.snapshot_max,
                                      ordered.back()));
  }
  wipe(ordered);
  return {};
}

SegmentResult<SegmentParts> assemble(DecodeState& s, const CancelCheck& cancel) {
  auto lorix = [](lorix_ann::LorixError e) { return fail(SegmentError::of_lorix(std::move(e))); };
  SegmentParts parts;
  // The from_parts calls take no cancel check, so the polls stand between them.
  if (cancel.cancelled()) return cancelled();
  auto graph =
      lorix_ann::csr_from_parts(std::move(s.offsets), std::move(s.neighbors), s.node_count);
  if (!graph) return lorix(std::move(graph.error()));
  parts.graph = std::move(*graph);
  if (cancel.cancelled()) return cancelled();
  auto sq8 = lorix_ann::sq8_from_parts(std::move(s.codes), std::move(s.mins), std::move(s.scales),
                                       s.sq8_dim);
  if (!sq8) return lorix(std::move(sq8.error()));
  parts.sq8 = std::move(*sq8);
  if (cancel.cancelled()) return cancelled();
  auto binary = lorix_ann::binary_codes_from_parts(std::move(s.words), s.code_words,
                                                   std::move(s.signs), s.block_size);
  if (!binary) return lorix(std::move(binary.error()));
  parts.binary = std::move(*binary);
  if (cancel.cancelled()) return cancelled();
  auto tree = lorix_ann::partition_tree_from_parts(std::move(s.cells), std::move(s.split_order),
                                                   s.attribute_count, s.point_count);
  if (!tree) return lorix(std::move(tree.error()));
  parts.tree = std::move(*tree);
  if (cancel.cancelled()) return cancelled();
  if (!try_resize(parts.attribute_columns, s.columns.size())) {
    return std::unexpected(SegmentReadError::allocation_failed("decoded attributes"));
  }
  for (std::size_t c = 0; c < s.columns.size(); ++c) {
    if (c % kElementPollInterval == 0 && cancel.cancelled()) return cancelled();
    parts.attribute_columns[c] = std::move(s.columns[c]);
  }
  parts.medoids = std::move(s.medoids);
  parts.point_cell = std::move(s.point_cell);
  parts.original_ids = std::move(s.original_ids);
  parts.external_row_ids = std::move(s.row_ids);
  parts.vectors = std::move(s.vectors);
  parts.bookkeeping = s.snapshot_max;
  parts.point_count = s.point_count;
  parts.global_medoid = static_cast<std::uint32_t>(s.global_medoid);
  parts.dim = s.dim;
  parts.metric = s.metric;
  return parts;
}

}  // namespace

SegmentResult<Fingerprint> hash_cancellable(std::span<const std::uint8_t> bytes,
                                            const CancelCheck& cancel) {
  crypto::Blake3Hasher hasher;
  std::size_t done = 0;
  // The body runs at least once, so empty input still gets a poll and yields the digest of no
  // bytes. 65537 bytes take two steps, the second of 1 byte.
  do {
    if (cancel.cancelled()) return cancelled();
    const std::size_t step = std::min(kSegmentStepBytes, bytes.size() - done);
    hasher.update(bytes.subspan(done, step));
    done += step;
  } while (done < bytes.size());
  if (cancel.cancelled()) return cancelled();
  return hasher.digest();
}

SegmentResult<SegmentParts> decode_segment_body(std::span<const std::uint8_t> body,
                                                const CancelCheck& cancel, SegmentVectors vectors) {
  DecodeState state;
  state.keep_vectors = vectors == SegmentVectors::Keep;
  BodyCursor cursor(body);
  using Reader = SegmentResult<void> (*)(PayloadCursor, DecodeState&, const CancelCheck&);
  // Entry i reads the section at index i of kSegmentSections, so the two lists must keep the same
  // order and length.
  constexpr std::array<Reader, 7> readers = {read_graph, read_sq8,   read_binary, read_tree,
                                             read_ids,   read_attrs, read_vectors};
  for (std::size_t i = 0; i < kSegmentSections.size(); ++i) {
    auto payload = cursor.section(kSegmentSections[i], cancel);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // Checked once the last section's digest has matched but before its reader runs, so stray
    // bytes after it are reported without copying the vectors.
    if (i + 1 == kSegmentSections.size() && !cursor.at_end()) {
      return fail(SegmentErrorKind::TrailingData, "body");
    }
    TRY(readers[i](*payload, state, cancel));
  }
  // This comes first because check_row_id_order indexes row_ids and original_ids up to point_count
  // without testing their sizes.
  TRY(cross_check(state));
  TRY(check_row_id_order(state, cancel));
  return assemble(state, cancel);
}

}  // namespace keldorn::vector
