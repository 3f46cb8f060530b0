// The unexpired rows of a region among listed atom ids, `columns` selected, read on the
// caller's connection a chunk of ids at a time (for_each_id_chunk): each chunk's rows go
// to `take` before the next statement is sent, so a reader holds one chunk's rows at
// most. The clock is read once, before the first chunk. Any engine operation, on the
// connection it holds.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/keys/id_chunks.h"
#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

// `run(conn, text, params)` sends one chunk's statement and answers
// MemoryResult<sql::QueryResult>, so a caller can wrap each query (in a read scope of
// its own, say); `take(const std::vector<sql::Row>&)` answers MemoryResult<void>. The
// first failure of either ends the read.
template <typename Run, typename Take>
MemoryResult<void> read_unexpired_rows_through(sql::Connection& conn, const Region& region,
                                               std::string_view columns,
                                               std::span<const std::int64_t> ids, CancelFlag flag,
                                               Run&& run, Take&& take) {
  const sql::Value params[] = {sql::Value::integer(region.region_id),
                               sql::Value::timestamp(now_micros())};
  return for_each_id_chunk(
      ids, flag, [&](std::span<const std::int64_t> chunk) -> MemoryResult<void> {
        const std::string text = fmt::format(
            "SELECT {} FROM {} WHERE region_id = $1 AND id IN ({}) AND (expires_at IS NULL OR "
            "expires_at > $2)",
            columns, region.atoms_table, join_id_list(chunk));
        MemoryResult<sql::QueryResult> rows = run(conn, std::string_view(text), params);
        if (!rows) return std::unexpected(std::move(rows.error()));
        return take(rows->rows);
      });
}

template <typename Take>
MemoryResult<void> read_unexpired_rows(sql::Connection& conn, const Region& region,
                                       std::string_view columns, std::span<const std::int64_t> ids,
                                       CancelFlag flag, Take&& take) {
  auto run = [](sql::Connection& c, std::string_view text,
                std::span<const sql::Value> params) -> MemoryResult<sql::QueryResult> {
    auto rows = c.query(text, params);
    if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
    return std::move(*rows);
  };
  return read_unexpired_rows_through(conn, region, columns, ids, flag, run,
                                     std::forward<Take>(take));
}

}  // namespace keldorn::mem
