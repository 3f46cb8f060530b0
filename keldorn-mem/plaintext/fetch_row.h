// The decoding of one row of whole plaintext atoms (kPlaintextAtomColumns: id, kind,
// payload as text, text_content, score, confidence, immutable, created_at, expires_at)
// into a hit, its size charged to the engine read budget between the content columns
// and the numeric ones; a payload filter, when given, is tested before the text is read
// and the charge made. Pure but for the charge; any read path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

inline constexpr std::string_view kPlaintextAtomColumns =
    "id, kind, CAST(payload AS TEXT), text_content, score, confidence, immutable, created_at, "
    "expires_at";

MemoryResult<ProtectedHit> decode_fetch_row(std::span<const sql::Value> row);
// The same, none when the payload does not contain `filter`.
MemoryResult<std::optional<ProtectedHit>> decode_fetch_row(std::span<const sql::Value> row,
                                                           const sql::JsonTree& filter);

}  // namespace keldorn::mem
