// Decoding a segment body into the parts of a lorix index. Every section's digest is
// checked before its payload is read, every count against the bytes left before
// anything is allocated, then the sections against each other, and the graph, codes
// and tree are assembled through the lorix checks. The first failure is reported;
// everything read so far is wiped. Cancellation is polled before every 64 KiB hashed or
// copied, every 1024 elements of element loops, every 8192 split-order entries.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-vector/cancel_check.h"
#include "keldorn-vector/config_fingerprint.h"
#include "keldorn-vector/segment_error.h"
#include "lorix-ann/index_from_parts.h"

namespace keldorn::vector {

using lorix_ann::SegmentParts;

// BLAKE3 of `bytes` in 64 KiB steps, polling before each step and once after the last.
SegmentResult<Fingerprint> hash_cancellable(std::span<const std::uint8_t> bytes,
                                            const CancelCheck& cancel);

// Whether a decode keeps the vector section's values, or only checks the section (its
// digest, its dimension and its length of n × dimension values) and leaves the parts'
// vectors empty, for a caller that takes the vectors from elsewhere.
enum class SegmentVectors : std::uint8_t { Keep, CheckOnly };

// The parts' `bookkeeping` holds the body's snapshot maximum.
SegmentResult<SegmentParts> decode_segment_body(std::span<const std::uint8_t> body,
                                                const CancelCheck& cancel,
                                                SegmentVectors vectors = SegmentVectors::Keep);

}  // namespace keldorn::vector
