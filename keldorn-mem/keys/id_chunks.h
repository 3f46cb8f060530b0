// Reads by id list, a chunk at a time: the ids go in consecutive runs of at most
// kReadChunk, one statement each, the list inlined into the SQL text (join_id_list) and
// the region bound as $1. Also the batch size of the paged encrypted reads, which read
// as many rows at a time. Any engine operation, on its own connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

inline constexpr std::size_t kReadChunk = 4096;

// Hands `read` the ids in consecutive runs of at most kReadChunk, in order, the flag read
// before each; the first failure, or Interrupted, ends the walk.
template <typename Read>
MemoryResult<void> for_each_id_chunk(std::span<const std::int64_t> ids, CancelFlag flag,
                                     Read&& read) {
  for (std::size_t at = 0; at < ids.size(); at += kReadChunk) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    MemoryResult<void> done = read(ids.subspan(at, std::min(kReadChunk, ids.size() - at)));
    if (!done) return done;
  }
  return {};
}

// "SELECT {columns} FROM {atoms_table} WHERE region_id = $1 AND id IN ({ids})".
MemoryResult<sql::QueryResult> select_region_ids(sql::Connection& conn, std::string_view columns,
                                                 std::string_view atoms_table,
                                                 std::int64_t region_id,
                                                 std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
