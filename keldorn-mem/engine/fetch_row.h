// The decoding of one row of a plaintext fetch or get (id, kind, payload as text,
// text_content, score, confidence, immutable, created_at, expires_at) into a hit, with
// its size charged to the request's engine budget between the content columns and the
// numeric ones. Pure but for the charge; any read path may call it.
#pragma once

#include <span>

#include "keldorn-mem/engine/memory_error.h"
#include "keldorn-mem/engine/protected_hit.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

MemoryResult<ProtectedHit> decode_fetch_row(std::span<const sql::Value> row);

}  // namespace keldorn::mem
