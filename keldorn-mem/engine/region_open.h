// Regions: create and attach. The server start-up opens its configured region once
// with open_plaintext_region or open_encrypted_region; either creates the region when
// memory_regions has no row for the folded name, or attaches the existing one after
// checking it against the embedder, and leaves an entry in the engine's registry. The
// whole operation holds the engine's session lock; the registry and highest-id map
// mutexes are taken one at a time, never across SQL, and retired entries are released
// after the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/models/embedder.h"

namespace keldorn::mem {

MemoryResult<std::int64_t> open_plaintext_region(MemoryEngine& engine, std::string_view name,
                                                 std::shared_ptr<const Embedder> embedder);
MemoryResult<std::int64_t> open_encrypted_region(MemoryEngine& engine, std::string_view name,
                                                 std::shared_ptr<const Embedder> embedder);
MemoryResult<std::int64_t> open_region(MemoryEngine& engine, std::string_view name,
                                       std::shared_ptr<const Embedder> embedder, bool encrypted,
                                       CancelFlag flag);

// The stored row of `name` (folded here) before it is attached, for a caller that shapes
// its embedder to the region (the server's mock embedder at start-up): none when
// memory_regions has no row for the folded name. An encrypted row's key slot must still
// be live for it, else RegionForgotten, so that a forgotten region is refused before an
// embedder is built for it; the wrapped key read for that check is wiped at once. The row
// is read on a short-lived connection under the session lock, the key store after it.
MemoryResult<std::optional<RegionRow>> inspect_region(MemoryEngine& engine, std::string_view name);

// The new region's row and atoms table in one transaction; returns its id.
MemoryResult<std::int64_t> create_plaintext_region(sql::Connection& conn, std::string_view name,
                                                   std::uint16_t dim, EmbeddingMetric metric,
                                                   std::string_view model_id);
// The stored row against the request: dimension, metric, model id, encryption.
MemoryResult<void> check_region_row(const RegionRow& row, std::string_view name, std::uint16_t dim,
                                    EmbeddingMetric metric, std::string_view model_id,
                                    bool encrypted);
// The highest atom id of the region in the table (0 when it has none), read once per
// table and database file and cached in the engine.
MemoryResult<std::int64_t> highest_atom_ids(MemoryEngine& engine, sql::Connection& conn,
                                            std::string_view atoms_table, std::int64_t region_id,
                                            CancelFlag flag);

}  // namespace keldorn::mem
