// The decoding of one row of a plaintext fetch or get (id, kind, payload as text,
// text_content, score, confidence, immutable, created_at, expires_at) into a hit, its
// size charged to the engine read budget between the content columns and the numeric
// ones. Pure but for the charge; any read path.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

MemoryResult<ProtectedHit> decode_fetch_row(std::span<const sql::Value> row);

}  // namespace keldorn::mem
