// Writes the persisted body of an index: its seven sections in order, each payload
// hashed. The body's exact size is computed first, so a caller can reserve one buffer
// for everything it writes; each section then goes straight into that buffer and is
// hashed where it lies, with no temporary copy of any payload. Only tests and
// benchmarks persist segments; the product reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keldorn-vector/ann_index.h"

namespace keldorn::vector {

// The byte length of the body append_segment_body writes.
std::size_t segment_body_size(const AnnIndex& index);

// Appends the body to `out`, reserving room for it first (a no-op when the caller has
// reserved it already), so the bytes already in `out` never move while it is written.
void append_segment_body(const AnnIndex& index, std::vector<std::uint8_t>& out);

std::vector<std::uint8_t> encode_segment_body(const AnnIndex& index);

}  // namespace keldorn::vector
