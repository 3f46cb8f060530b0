// The engine-budget charges of atoms read back: the decoding of one row of a plaintext
// fetch or get (id, kind, payload as text, text_content, score, confidence, immutable,
// created_at, expires_at) into a hit, its size charged between the content columns and
// the numeric ones; and the charge of one opened sealed atom, which wipes the opened
// text and drops the payload when it fails. Pure but for the charge; any read path.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

MemoryResult<ProtectedHit> decode_fetch_row(std::span<const sql::Value> row);

// Charges the kind's length, the opened text and the payload; on failure the text is
// zeroed over its whole capacity and emptied and the payload wiped.
MemoryResult<void> charge_opened_atom(std::uint64_t kind_len, std::string& text,
                                      sql::JsonTree& payload);

}  // namespace keldorn::mem
