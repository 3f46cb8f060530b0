// The stdio transport's fixed sizes, as clients see them in errors and behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldorn::mcp {

inline constexpr std::uint64_t kMaxFrameBytes = 10485760;
inline constexpr std::uint64_t kMinFrameBytes = 512;
inline constexpr std::uint64_t kMaxPendingRequests = 16;
inline constexpr std::uint64_t kMaxPendingBytes = 33554432;
inline constexpr std::uint64_t kMaxIdBytes = 256;
// Frames may nest this many containers; one more is a parse error.
inline constexpr std::size_t kMaxFrameNesting = 128;

}  // namespace keldorn::mcp
