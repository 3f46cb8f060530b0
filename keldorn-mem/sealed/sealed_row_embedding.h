// The embedding of one stored sealed atom row, for a reader that needs nothing else of
// the seal: the row's key binding checked in the atom key store, then the seal opened
// under the bound key. The row's columns are the caller's SELECT of
// kSealedEmbeddingColumns, in that order. Pure but for the key store read; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/types/value.h"
#include "keldorn/database.h"

namespace keldorn::mem {

inline constexpr std::string_view kSealedEmbeddingColumns = "sealed, key_slot, key_gen";

// AtomNotLive (named by `name`) when the row's key binding no longer holds.
MemoryResult<std::vector<float>> sealed_row_embedding(Database& database, const Region& region,
                                                      std::string_view name, std::int64_t atom_id,
                                                      std::span<const sql::Value> columns);

}  // namespace keldorn::mem
