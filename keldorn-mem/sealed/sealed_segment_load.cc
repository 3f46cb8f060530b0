#include "keldorn-mem/sealed/sealed_segment_load.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "keldorn-base/try.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/sealed_in_place.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_content_fingerprint.h"
#include "keldorn-mem/sealed/sealed_segment_format.h"
#include "keldorn-mem/sealed/sealed_segment_names.h"
#include "keldorn-mem/sealed/segment_key_records.h"
#include "keldorn-mem/sealed/segment_tree_state.h"
#include "keldorn-vector/segment_rehydrate.h"

namespace keldorn::mem {

namespace {

// Rows a task of the parallel fill places; a row's copy is some hundred nanoseconds.
constexpr std::size_t kFillGrain = 256;

// The runs of chunks read at once.
constexpr std::uint32_t kSegmentReadRuns = 4;

// The most the blob reserves ahead of its chunks, whatever the stored chunk count says.
constexpr std::size_t kSegmentReserveLimit = std::size_t{1} << 29;

std::string_view state_name(SlotState state) {
  switch (state) {
    case SlotState::Live:
      return "Live";
    case SlotState::Tombstoned:
      return "Tombstone";
    case SlotState::Free:
      break;
  }
  return "Free";
}

// A reason, built only after a cancellation check.
MemoryResult<SealedSegmentLoad> reason(std::string text, CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  SealedSegmentLoad out;
  out.reason = std::move(text);
  return out;
}

enum class ChunkRead : std::uint8_t { Done, Missing, Cancelled };

// Chunks first ..= last of the tree appended to `out`, the flag read before each. With
// `whole` chunks in the blob, room for all of them at the first one's size is reserved
// (as the writer cuts them), so the blob is not copied as it grows; a larger chunk still
// fits by growing. Otherwise room for this run's chunks is.
ChunkRead read_chunks(txn::ReadTxn& snapshot, const std::string& tree, std::uint32_t first,
                      std::uint32_t last, std::uint32_t whole, std::vector<std::uint8_t>& out,
                      CancelFlag flag) {
  std::vector<std::uint8_t> scratch;
  for (std::uint32_t index = first; index <= last; ++index) {
    if (cancel_requested(flag)) return ChunkRead::Cancelled;
    auto chunk = snapshot.snapshot_get_view(tree, segment_chunk_key(index), scratch);
    if (!chunk || !*chunk) return ChunkRead::Missing;
    if (index == first) {
      const std::size_t room = whole != 0 ? whole : last - first + 1;
      out.reserve(
          std::min<std::size_t>(out.size() + room * (*chunk)->size(), kSegmentReserveLimit));
    }
    out.insert(out.end(), (*chunk)->begin(), (*chunk)->end());
  }
  return ChunkRead::Done;
}

// The stored segment read, opened and parsed with its configuration checked, or why it
// is not used.
struct OpenedSegment {
  std::optional<ParsedSealedSegment> parsed;
  std::string reason;
};

MemoryResult<OpenedSegment> segment_reason(std::string text, CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  OpenedSegment out;
  out.reason = std::move(text);
  return out;
}

MemoryResult<OpenedSegment> open_segment(Database& database, const Region& region,
                                         const SealedSegmentKey& meta, const SlotRecord& record,
                                         CancelFlag flag) {
  std::vector<std::uint8_t> blob;
  {
    txn::ReadTxn snapshot = database.begin_read();
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    const std::string tree = sealed_segment_tree_name(region.region_id, region.atoms_table);
    auto count = snapshot.snapshot_get(tree, segment_chunk_key(0));
    if (!count || !*count) return segment_reason("chunk count row missing", flag);
    if ((*count)->size() != 4) return segment_reason("chunk count malformed", flag);
    std::uint32_t chunks = 0;
    for (int i = 0; i < 4; ++i) chunks |= std::uint32_t{(**count)[i]} << (8 * i);
    if (chunks < 1 || chunks > kMaxSegmentChunks) {
      return segment_reason("chunk count implausible", flag);
    }
    // Every page of a chunk is read from the file and authenticated, so the chunks are
    // read in runs on the pool, the first through this snapshot and each other through
    // one of its own of the same commit; when a commit came between, this snapshot reads
    // them all. The pool's loop is done with every run before it returns, whatever one of
    // them throws, and a run it does not start reads as cancelled.
    const std::uint32_t runs = std::min(kSegmentReadRuns, chunks);
    const auto run_first = [&](std::uint32_t r) {
      return 1 + static_cast<std::uint32_t>(std::uint64_t{chunks} * r / runs);
    };
    const std::uint64_t commit = snapshot.commit().txn_id;
    std::vector<std::vector<std::uint8_t>> pieces(runs);
    std::vector<ChunkRead> results(runs, ChunkRead::Cancelled);
    std::vector<std::uint8_t> same_commit(runs, 1);
    tbb::parallel_for(std::uint32_t{0}, runs, [&](std::uint32_t r) {
      if (r == 0) {
        results[0] = read_chunks(snapshot, tree, 1, run_first(1) - 1, chunks, blob, flag);
        return;
      }
      txn::ReadTxn own = database.begin_read();
      if (own.commit().txn_id != commit) {
        same_commit[r] = 0;
        results[r] = ChunkRead::Done;
        return;
      }
      results[r] = read_chunks(own, tree, run_first(r), run_first(r + 1) - 1, 0, pieces[r], flag);
    });
    if (results[0] == ChunkRead::Done &&
        std::find(same_commit.begin(), same_commit.end(), 0) != same_commit.end()) {
      results.assign(runs, ChunkRead::Done);
      results[0] = read_chunks(snapshot, tree, run_first(1), chunks, 0, blob, flag);
      pieces.clear();
    }
    for (ChunkRead result : results) {
      if (result == ChunkRead::Cancelled) return std::unexpected(interrupted_error());
      if (result == ChunkRead::Missing) return segment_reason("chunk missing", flag);
    }
    for (const std::vector<std::uint8_t>& piece : pieces) {
      blob.insert(blob.end(), piece.begin(), piece.end());
    }
  }

  auto key =
      crypto::unwrap_content_key(region.region_keys->atom_wrap_key.span(), record.wrapped_key);
  if (!key) return segment_reason("segment key unwrap failed", flag);
  const crypto::ContentKeys keys = crypto::derive_rck_keys(key->span());
  key->clear();
  // Opened where it lies: the blob holds the plaintext from here on, and is wiped once
  // parsed, whatever the parse gives.
  struct WipeBlob {
    std::vector<std::uint8_t>& bytes;
    ~WipeBlob() {
      if (!bytes.empty()) wipe_bytes(bytes);
    }
  } wipe_blob{blob};
  auto opened =
      crypto::open_sealed_in_place(keys, static_cast<std::uint64_t>(meta.segment_id), blob);
  if (!opened) {
    std::fprintf(stderr,
                 "keldorn-mem: sealed ANN segment for region %lld failed authenticated decryption "
                 "(corrupt); rebuilding from scan\n",
                 static_cast<long long>(region.region_id));
    return segment_reason("authenticated decryption failed", flag);
  }

  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  auto parsed = parse_sealed_segment(*opened, flag);
  wipe_bytes(blob);
  if (!parsed) {
    const SealedSegmentParseError& error = parsed.error();
    if (error.structural) return segment_reason("inner parse/decode failed", flag);
    switch (error.body.kind) {
      case vector::SegmentReadError::Kind::Cancelled:
        return std::unexpected(interrupted_error());
      case vector::SegmentReadError::Kind::AllocationFailed:
        return std::unexpected(MemoryError::text(
            fmt::format("ANN segment allocation failed in {}", error.body.allocation)));
      case vector::SegmentReadError::Kind::Segment:
        break;
    }
    return segment_reason(fmt::format("inner segment decode failed: {}",
                                      error.body.segment ? error.body.segment->display() : ""),
                          flag);
  }
  const std::uint8_t metric = lorix_metric(region.metric);
  if (parsed->config != vector::config_fingerprint(vector::default_ann_config(metric))) {
    return segment_reason("lorix config changed since the segment was built", flag);
  }

  OpenedSegment out;
  out.parsed = std::move(*parsed);
  return out;
}

}  // namespace

MemoryResult<SealedSegmentLoad> load_sealed_segment(sql::Connection& conn, Database& database,
                                                    const Region& region,
                                                    std::uint64_t write_generation,
                                                    const AtomsTableIdentity& stamp,
                                                    CancelFlag flag) {
  ASSIGN_OR_RETURN(auto meta, read_annseg_key_meta(conn, region.region_id));
  if (!meta) return SealedSegmentLoad{};
  auto record = database.read_atom_record(meta->slot);
  if (!record) return reason(fmt::format("slot read: {}", record.error().message()), flag);
  if (!record->is_live() || record->owner_id != static_cast<std::uint64_t>(meta->segment_id) ||
      record->generation != static_cast<std::uint64_t>(meta->generation)) {
    return reason(fmt::format("slot mismatch: state={} owner={} (want {}) gen={} (want {})",
                              state_name(record->state), record->owner_id, meta->segment_id,
                              record->generation, meta->generation),
                  flag);
  }

  // The segment is read, opened and parsed on the pool while this thread reads and
  // hashes the region's rows, which need nothing of it, and then opens them all while
  // the segment is still being read: only which of them are kept waits for the segment.
  // A segment not used is the answer whatever the rows gave.
  std::optional<MemoryResult<OpenedSegment>> segment;
  std::exception_ptr segment_failure;
  bool segment_out_of_memory = false;
  MemoryResult<SealedRowScan> rows = std::unexpected(interrupted_error());
  std::optional<OpenedSeals> ahead;
  // The vector buffer is made while the segment is read too, sized for the rows decoded:
  // a current segment lists exactly those, and any other size is made again below.
  lorix_ann::VectorData vectors;
  std::exception_ptr rows_failure;
  // Neither half throws, so the pool runs both to the end and cancels neither; what one
  // throws is kept and thrown again on this thread once both are done. The context is
  // isolated so that no cancellation of a caller's work skips a half.
  tbb::task_group_context halves(tbb::task_group_context::isolated);
  tbb::parallel_invoke(
      [&] {
        try {
          segment.emplace(open_segment(database, region, *meta, *record, flag));
        } catch (const std::bad_alloc&) {
          segment_out_of_memory = true;
        } catch (...) {
          segment_failure = std::current_exception();
        }
      },
      // The pool runs the last half on the calling thread, whose cancellation scope and
      // read budgets the scan counts against; isolated, its own waits do not take up the
      // segment half and so leave it running beside them.
      [&] {
        tbb::this_task_arena::isolate([&] {
          try {
            rows = scan_sealed_rows(conn, database, region, flag);
            if (rows) {
              ahead.emplace(open_scanned_rows(*rows, region, flag));
              vectors.assign(rows->decoded.size() * region.dim, 0.0f);
            }
          } catch (...) {
            rows_failure = std::current_exception();
          }
        });
      },
      halves);
  if (segment_failure) std::rethrow_exception(segment_failure);
  if (segment_out_of_memory) {
    return std::unexpected(MemoryError::text("ANN segment allocation failed in the segment read"));
  }
  if (!segment) return std::unexpected(interrupted_error());
  ASSIGN_OR_RETURN(auto opened, std::move(*segment));
  if (!opened.parsed) return reason(std::move(opened.reason), flag);
  if (rows_failure) std::rethrow_exception(rows_failure);
  ParsedSealedSegment* parsed = &*opened.parsed;
  if (!rows) return std::unexpected(std::move(rows.error()));

  vector::SegmentParts& parts = parsed->parts;
  const std::uint64_t n = parts.point_count;
  const auto positions = vector::row_position_map(parts.external_row_ids);
  ASSIGN_OR_RETURN(auto scan,
                   open_listed_rows(std::move(*rows), region, &positions, flag, std::move(ahead)));
  // The body's own vector section is checked but not kept: the opened atoms' embeddings
  // fill a buffer of n × dimension values, and a load that does not fill every slot is
  // stale below.
  if (vectors.size() != n * region.dim) vectors.assign(n * region.dim, 0.0f);
  // Every row's slot, copy, zero test and charge are its own (the slots are distinct),
  // so they are done in parallel; the cache's maps are then filled in order.
  const std::size_t count = scan.opened.size();
  std::vector<std::uint64_t> charges(count);
  std::vector<std::uint8_t> placed(count);
  std::vector<std::uint8_t> zero(count);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, kFillGrain),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
          const SealedAtomRow& row = scan.opened[i];
          const std::uint32_t at = positions.at(static_cast<std::uint64_t>(row.id));
          if (std::uint64_t{at} >= n) continue;
          std::copy(row.embedding.begin(), row.embedding.end(),
                    vectors.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{at} * region.dim));
          placed[i] = 1;
          zero[i] = region.metric == EmbeddingMetric::Cosine &&
                    std::all_of(row.embedding.begin(), row.embedding.end(),
                                [](float x) { return x == 0.0f; });
          charges[i] = sealed_row_charge(row);
        }
      });
  auto entry = std::make_unique<SealedAnnEntry>();
  entry->rows.reserve(count);
  entry->covered_ids.reserve(count);
  std::uint64_t filled = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    if (placed[i] == 0) continue;
    SealedAtomRow& row = scan.opened[i];
    ++filled;
    if (zero[i] != 0) entry->zero_vector_ids.insert(row.id);
    const std::int64_t id = row.id;
    entry->rows.emplace(id, cached_sealed_row(std::move(row), charges[i]));
    entry->covered_ids.insert(id);
  }
  scan.opened.clear();
  const bool fp_match = scan.content == parsed->content;
  if (scan.unknown || !fp_match || filled != n) {
    return reason(fmt::format("stale: unknown={} fp_match={} filled={}/{}", scan.unknown, fp_match,
                              filled, n),
                  flag);
  }
  if (vectors.size() != n * region.dim) {
    return reason("sealed ANN vector rehydration shape changed", flag);
  }
  auto index = vector::rehydrate_index(std::move(parts), std::move(vectors), filled);
  if (!index) return reason(fmt::format("into_index: {}", index.error().display()), flag);
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  ASSIGN_OR_RETURN(auto after, require_atoms_table(database, region.atoms_table));
  if (!(after == stamp)) {
    return reason("atom table changed while the sealed segment was loaded", flag);
  }
  entry->index = std::move(*index);
  entry->kinds = std::move(parsed->kinds);
  entry->write_stamp = write_generation;
  entry->table = stamp;
  entry->loaded_from_segment = true;
  SealedSegmentLoad out;
  out.entry = std::move(entry);
  return out;
}

}  // namespace keldorn::mem
