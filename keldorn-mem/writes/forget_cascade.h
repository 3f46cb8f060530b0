// The closure a cascading forget takes with it: the requested roots of the region and
// every atom of the region derived from them, directly or through a chain of
// derived_from edges, at most 10000 atoms, refused when it holds an immutable atom and
// the forget is not forced. It only reads, on the forget's connection, inside the
// forget's hold on the engine; the flag is read at every level and row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

inline constexpr std::uint64_t kDependentForgetLimit = 10000;

// The closure's ids ascending, joined by ","; none when no root is an atom of the region.
MemoryResult<std::optional<std::string>> forget_cascade(MemoryEngine& engine,
                                                        sql::Connection& connection,
                                                        const Region& region, std::string_view name,
                                                        std::span<const std::int64_t> roots,
                                                        bool force, CancelFlag flag);

// The immutable atoms among `ids` (ascending), ascending.
MemoryResult<std::vector<std::int64_t>> select_immutable_ids(sql::Connection& connection,
                                                             const Region& region,
                                                             std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
