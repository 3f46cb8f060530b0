#include "keldorn-sql/executor/aggregate/aggregate_shards.h"

#include <algorithm>

#include "keldorn-base/try.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"

namespace keldorn::sql {
namespace {

bool merges_across_shards(const TableSchema& table, std::span<const AggregateSpec> specs) {
  for (const AggregateSpec& spec : specs) {
    if (spec.kind == AggregateKind::CountStar) {
      if (spec.filter) return false;
      continue;
    }
    if (spec.kind == AggregateKind::Avg || !spec.input_slot) return false;
    // A REAL column's SUM, MIN or MAX would not merge exactly, and the walk again in one
    // pass would charge the read budget for every entry a second time: such a walk is
    // not cut at all.
    if (spec.kind != AggregateKind::Count && *spec.input_slot < table.columns.size() &&
        table.columns[*spec.input_slot].data_type.tag == ValueTag::Real) {
      return false;
    }
  }
  return true;
}

}  // namespace

SqlResult<std::optional<ShardedWalk>> plan_sharded_walk(const TableReader& from,
                                                        const TableSchema& table,
                                                        std::span<const AggregateSpec> specs,
                                                        std::optional<std::size_t> extra,
                                                        const AggregateShards& shards) {
  if (shards.chunks_used != nullptr) *shards.chunks_used = 0;
  if (from.snapshot() == nullptr || !merges_across_shards(table, specs)) return std::nullopt;
  const unsigned threads = shards.threads != 0 ? shards.threads : std::min(8U, pool_threads());
  if (threads < 2) return std::nullopt;
  // A leaf holds at least one entry, so the stored entry count bounds the leaves: a table
  // too small to cut is told from it without listing its leaves.
  ASSIGN_OR_RETURN(std::uint64_t entries, from.entry_count(table.name));
  if (std::max<std::uint64_t>(entries, 1) < std::max<std::size_t>(shards.min_pages, 2)) {
    return std::nullopt;
  }
  std::vector<std::size_t> needed;
  if (extra) needed.push_back(*extra);
  for (const AggregateSpec& spec : specs) {
    if (spec.input_slot) needed.push_back(*spec.input_slot);
  }
  std::ranges::sort(needed);
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  auto layout = shared_scan_layout(table, needed);
  if (!layout->defaults.empty() || !layout->virtual_columns.empty()) return std::nullopt;
  // Every chunk's groups live until the merge, so a large table is cut into a few chunks
  // a thread rather than into many small ones.
  ASSIGN_OR_RETURN(LeafChunks chunks, LeafChunks::list(*from.snapshot(), table.name, from.cancel(),
                                                       shards.chunk_pages, 4 * threads));
  if (chunks.page_count() < shards.min_pages || chunks.chunk_count() < 2) return std::nullopt;
  return std::optional<ShardedWalk>(ShardedWalk{std::move(chunks), std::move(layout), threads});
}

std::vector<std::optional<SqlError>> aggregate_shards_parallel(const ShardedWalk& walk,
                                                               const buffer::CancelFlag* cancel,
                                                               const ShardRowFold& fold) {
  std::vector<std::optional<SqlError>> errors(walk.chunks.chunk_count());
  run_in_parallel(errors.size(), walk.threads, [&](std::size_t chunk) {
    std::vector<Value> row;
    auto fold_entry = [&](std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> value) -> SqlResult<bool> {
      TRY(decode_scan_row_vec(*walk.layout, key, value, row, cancel));
      TRY(fold(chunk, row));
      return true;
    };
    if (auto walked = walk.chunks.walk_chunk(chunk, fold_entry); !walked) {
      errors[chunk] = std::move(walked.error());
    }
  });
  return errors;
}

}  // namespace keldorn::sql
