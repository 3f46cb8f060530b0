// The mark a JSONB value's bytes carry once they are known well formed with every
// object's keys in canonical order: the encoder's output, a node inside marked bytes,
// bytes the JSONB check accepted as canonical, or a stored cell (the store checks every
// JSONB value it writes). Readers walk marked bytes without checking them again.
//
// The mark lives on the value's shared payload, beside its reference count, so every
// copy sees it, one made before the mark was set included. A payload held inline (24
// bytes or fewer) is never marked: whoever walks it checks it, which costs little at
// that size. The mark is set and read with relaxed atomics: it only ever goes from
// unset to set and says something true of bytes that never change, so any thread may
// set or read it. Implemented beside the payload layout, in value.cc.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// A Jsonb value of `bytes`, which the caller knows well formed and canonical, marked.
Value well_formed_jsonb(std::span<const std::uint8_t> bytes);

// Marks `value`, a Jsonb value whose bytes are known well formed and canonical; nothing
// for any other value or an inline payload.
void mark_jsonb_well_formed(const Value& value) noexcept;

// Whether `value` is a Jsonb value whose payload carries the mark.
bool jsonb_well_formed(const Value& value) noexcept;

}  // namespace keldorn::sql
