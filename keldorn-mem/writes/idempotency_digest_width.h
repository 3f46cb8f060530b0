// The width of the digest under which memory_idempotency keeps an idempotency key: 64
// lower-case hex characters. Its own header because the tool layer's key-size limits
// count it and include nothing else of the idempotency digests.
#pragma once

#include <cstddef>

namespace keldorn::mem {

inline constexpr std::size_t kIdempotencyDigestHexSize = 64;

}  // namespace keldorn::mem
