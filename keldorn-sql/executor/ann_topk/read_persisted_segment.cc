/*
 * Turns the stored chunks of a table's ANN segment into a cache entry that queries can use. The
 * header is checked first, against the running configuration, the index descriptor and the table's
 * current root stamp, so that a segment that cannot serve is refused before its body is read. The
 * body is then gathered, hashed, decoded, compared with the header again and assembled into an
 * index. Last, the table is walked for rows the index does not hold. A refusal comes back as a
 * value with a reason, while cancellation and most storage errors come back as errors.
 */
#include "keldorn-sql/executor/ann_topk/read_persisted_segment.h"

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <unordered_set>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-vector/segment_body_reader.h"
#include "keldorn-vector/segment_container.h"
#include "keldorn-vector/segment_rehydrate.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kChunksPerPoll = 256;
constexpr std::size_t kEntriesPerPoll = 256;
constexpr std::size_t kPageTxnIdOffset = 16;

// The result has no entry and is marked refused. `report` separates damage (true) from a segment
// that is merely unsuitable (false).
PersistedSegment refuse(std::string reason, bool report) {
  return PersistedSegment{nullptr, true, report, std::move(reason)};
}

// The detail passes through SqlError so that the reason carries the same wording as an
// invalid-value error.
PersistedSegment refuse_header(std::string detail) {
  const SqlError error = SqlError::invalid_value("ANN segment header: " + detail);
  return refuse(fmt::format("header: {}", error.message()), true);
}

SqlError allocation_failed(std::string_view name) {
  return SqlError::invalid_value(fmt::format("ANN segment allocation failed in {}", name));
}

// The error that ends the query for a read failure met where no rebuild follows.
SqlError read_failure(const vector::SegmentReadError& error) {
  switch (error.kind) {
    case vector::SegmentReadError::Kind::Cancelled:
      return interrupted_error();
    case vector::SegmentReadError::Kind::AllocationFailed:
      return allocation_failed(error.allocation);
    case vector::SegmentReadError::Kind::Segment:
      break;
  }
  // Only the Segment kind reaches this point, the one for which `error.segment` is read.
  return SqlError::invalid_value(
      fmt::format("ANN segment operation failed: {}", error.segment->display()));
}

bool table_missing(const StorageError& error) {
  return error.kind() == StorageErrorKind::TableNotFound;
}

// Wipes the body buffer however the read ends.
struct WipedBytes {
  // The destructor wipes only the current allocation, so the vector must not grow past its
  // reserved capacity: a reallocation would free the old block with its contents unwiped.
  std::vector<std::uint8_t> bytes;
  ~WipedBytes() { crypto::secure_wipe(bytes.data(), bytes.size()); }
};

// The rows the index covers but does not hold: keys without a point up to its
// max_row_id (all keys when that bound is negative, since no tail scan follows), which
// are the rows whose vector was NULL when the segment was made.
SqlResult<std::vector<std::uint64_t>> unindexed_rows(txn::ReadTxn& snapshot,
                                                     const TableSchema& table,
                                                     const vector::AnnIndex& index) {
  // With max_row_id 10 and points for 1 to 10 except 4, a table holding rows 1 to 12 yields only
  // row 4. Rows 11 and 12 lie beyond the bound and are not reported.
  std::unordered_set<std::uint64_t> indexed(index.row_ids.begin(), index.row_ids.end());
  std::vector<std::uint64_t> rows;
  const auto bound = static_cast<std::int64_t>(index.max_row_id);
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t>) -> SqlResult<bool> {
    // The first byte is the type tag and the rest the encoded integer, so the tag is checked
    // before it is cut off. Any other key fails the walk, since row ids here are integers.
    if (key.empty() || key[0] != key_tag::kInteger) {
      return std::unexpected(SqlError::invalid_value("not an integer key"));
    }
    auto id = decode_int_key(key.subspan(1));
    if (!id) return std::unexpected(std::move(id.error()));
    // Stopping at the first id past the bound relies on the walk giving ids in ascending order.
    if (bound >= 0 && id->value > bound) return false;
    if (!indexed.contains(static_cast<std::uint64_t>(id->value))) {
      rows.push_back(static_cast<std::uint64_t>(id->value));
    }
    return true;
  };
  TableReader from(snapshot, snapshot.cancel());
  if (auto walked = from.visit_table_rows(table.name, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return rows;
}

}  // namespace

// Both values are read through the same snapshot, so they describe one state of the table. The
// entry gives the root page number, and the transaction id comes from that page's own bytes.
SqlResult<std::optional<std::pair<std::uint64_t, std::uint64_t>>> read_table_root_stamp(
    txn::ReadTxn& snapshot, std::string_view table) {
  const buffer::CancelFlag* cancel = snapshot.cancel();
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto entry = snapshot.open_read_table(table);
  if (!entry) {
    if (table_missing(entry.error())) return std::nullopt;
    return std::unexpected(SqlError::storage(entry.error()));
  }
  auto page = snapshot.read_txn_page(entry->root_page);
  if (!page) return std::unexpected(SqlError::storage(page.error()));
  std::uint64_t txn_id = 0;
  // The copy avoids a misaligned read and takes the eight bytes in the machine's own byte order.
  std::memcpy(&txn_id, (*page)->data() + kPageTxnIdOffset, sizeof(txn_id));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return std::pair<std::uint64_t, std::uint64_t>{entry->root_page, txn_id};
}

SqlResult<PersistedSegment> read_persisted_segment(txn::ReadTxn& snapshot, const TableSchema& table,
                                                   const vector::AnnIndexDescriptor& descriptor,
                                                   std::uint64_t built_at) {
  const buffer::CancelFlag* cancel = snapshot.cancel();
  auto cancelled = [&] { return buffer::is_cancelled(cancel); };
  if (cancelled()) return std::unexpected(interrupted_error());
  const std::string container = vector::segment_table_name(table.name);
  auto header_bytes = snapshot.snapshot_get(container, vector::segment_key(0));
  if (!header_bytes) {
    // A missing container table and a missing header both give a default result: nothing loaded
    // and nothing refused.
    if (table_missing(header_bytes.error())) return PersistedSegment{};
    return std::unexpected(SqlError::storage(header_bytes.error()));
  }
  if (!*header_bytes) return PersistedSegment{};
  auto header = vector::parse_segment_header(**header_bytes);
  if (!header) return refuse_header(std::move(header.error()));
  if (cancelled()) return std::unexpected(interrupted_error());
  // The version is tested ahead of the other header fields, because a difference there is expected
  // between builds and is not reported as damage.
  if (header->format_version != vector::kSegmentFormatVersion) {
    return refuse(fmt::format("format v{} (this binary reads v{})", header->format_version,
                              vector::kSegmentFormatVersion),
                  false);
  }
  if (header->config_digest !=
      vector::config_fingerprint(vector::default_ann_config(descriptor.metric))) {
    return refuse("LORIX config drift (segment built by another geometry)", false);
  }
  // The filter columns must match in number and order. The lambda compares a 32-bit with a 16-bit
  // number by value without narrowing, so 65537 does not pass for 1.
  const bool same_filters = header->filter_columns.size() == descriptor.filter_columns.size() &&
                            std::equal(header->filter_columns.begin(), header->filter_columns.end(),
                                       descriptor.filter_columns.begin(),
                                       [](std::uint32_t a, std::uint16_t b) { return a == b; });
  if (header->metric != descriptor.metric || header->dim != descriptor.dim ||
      header->vector_column != descriptor.vector_column || !same_filters) {
    return refuse("index identity mismatch (column/metric/filter set)", false);
  }
  auto stamp = read_table_root_stamp(snapshot, table.name);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  // The empty case is tested first because the comparison dereferences the stamp. Both halves must
  // match: the same root page under another transaction id still counts as stale.
  if (!*stamp ||
      **stamp != std::pair<std::uint64_t, std::uint64_t>{header->root_page, header->root_txn_id}) {
    return refuse("stale: table root stamp changed since the segment was persisted", false);
  }
  if (header->chunk_count == 0) return refuse("segment has no body chunks", true);
  WipedBytes body;
  try {
    // Every accepted chunk is at most kSegmentChunkBytes long, so this capacity holds them all and
    // the appends below never reallocate the buffer that is to be wiped.
    body.bytes.reserve(static_cast<std::size_t>(header->chunk_count) * vector::kSegmentChunkBytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(allocation_failed("segment body"));
  } catch (const std::length_error&) {
    return std::unexpected(allocation_failed("segment body"));
  }
  // Key 0 holds the header, so chunks run from 1 to chunk_count inclusive. With 600 chunks the
  // flag is polled at 256 and 512.
  for (std::uint32_t i = 1; i <= header->chunk_count; ++i) {
    if (i % kChunksPerPoll == 0 && cancelled()) return std::unexpected(interrupted_error());
    auto chunk = snapshot.snapshot_get(container, vector::segment_key(i));
    // An interruption must end the query. Any other failure to read the chunk is treated like an
    // absent one and refuses the segment.
    if (!chunk && chunk.error().kind() == StorageErrorKind::Interrupted) {
      return std::unexpected(SqlError::storage(chunk.error()));
    }
    if (!chunk || !*chunk) return refuse(fmt::format("missing chunk {}", i), true);
    const std::size_t length = (*chunk)->size();
    const bool last = i == header->chunk_count;
    // Every chunk but the last must be full. With three chunks, 1 and 2 have exactly
    // kSegmentChunkBytes and 3 has between one byte and that many.
    if (length == 0 || length > vector::kSegmentChunkBytes ||
        (!last && length != vector::kSegmentChunkBytes)) {
      crypto::secure_wipe((*chunk)->data(), length);
      return refuse(fmt::format("invalid chunk {} length", i), true);
    }
    body.bytes.insert(body.bytes.end(), (*chunk)->begin(), (*chunk)->end());
    crypto::secure_wipe((*chunk)->data(), length);
  }
  // The hash is compared before decoding, so the decoder only sees bytes that match the header's
  // digest.
  auto digest = vector::hash_cancellable(body.bytes, cancel);
  if (!digest) return std::unexpected(read_failure(digest.error()));
  if (*digest != header->body_digest) {
    return refuse("segment body BLAKE3 mismatch (corrupt)", true);
  }
  auto parts = vector::decode_segment_body(body.bytes, cancel);
  if (!parts) {
    // Cancellation and failed allocation say nothing about the stored bytes, so they end the query
    // instead of condemning the segment.
    if (parts.error().kind != vector::SegmentReadError::Kind::Segment) {
      return std::unexpected(read_failure(parts.error()));
    }
    return refuse(fmt::format("segment decode: {}", parts.error().segment->display()), true);
  }
  if (cancelled()) return std::unexpected(interrupted_error());
  if (parts->point_count != header->point_count || parts->dim != header->dim ||
      parts->metric != header->metric || parts->bookkeeping != header->max_row_id) {
    return refuse("segment body disagrees with header identity", true);
  }
  // Each attribute column's codes are checked against the size of a header dictionary, since a
  // code stands for a position in it.
  std::vector<std::uint64_t> bounds;
  for (const auto& dictionary : header->dictionaries) bounds.push_back(dictionary.size());
  auto codes_ok = vector::check_attribute_codes(parts->attribute_columns, bounds,
                                                header->dictionaries.size(), cancel);
  if (!codes_ok) return std::unexpected(read_failure(codes_ok.error()));
  if (!*codes_ok) return refuse("segment attribute codes disagree with header dictionaries", true);
  // The vectors are taken out in a statement of their own, before `parts` is handed over as a
  // whole.
  auto vectors = std::move(parts->vectors);
  auto index = vector::assemble_segment_index(std::move(*parts), std::move(vectors));
  if (!index) {
    return refuse(fmt::format("index assembly: {}",
                              vector::SegmentError::of_lorix(std::move(index.error())).display()),
                  true);
  }
  if (cancelled()) return std::unexpected(interrupted_error());
  auto entry = std::make_shared<vector::AnnCacheEntry>();
  // The count runs across all dictionaries, so many small ones are polled as often as one large
  // one.
  std::size_t counted = 0;
  if (cancelled()) return std::unexpected(interrupted_error());
  for (const auto& dictionary : header->dictionaries) {
    vector::AnnDictionary map;
    for (std::size_t j = 0; j < dictionary.size(); ++j) {
      if (++counted % kEntriesPerPoll == 0 && cancelled()) {
        return std::unexpected(interrupted_error());
      }
      // A value's position in the header's list becomes its code: the third value gets code 2.
      map.emplace(std::string(dictionary[j].begin(), dictionary[j].end()),
                  static_cast<std::uint32_t>(j));
    }
    entry->dictionaries.push_back(std::move(map));
  }
  if (cancelled()) return std::unexpected(interrupted_error());
  auto null_rows = unindexed_rows(snapshot, table, *index);
  if (!null_rows) return std::unexpected(std::move(null_rows.error()));
  entry->null_rows = std::move(*null_rows);
  // The zero rows, like the unindexed rows above, must be read before the next statement moves the
  // index away.
  entry->zero_rows = vector::zero_vector_rows(*index);
  entry->index = std::make_shared<const vector::AnnIndex>(std::move(*index));
  entry->identity = vector::ann_identity(descriptor, filter_collations(table, descriptor));
  entry->built_at = built_at;
  PersistedSegment out;
  out.loaded = std::move(entry);
  return out;
}

}  // namespace keldorn::sql
