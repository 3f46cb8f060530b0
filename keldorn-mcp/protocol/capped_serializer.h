// Compact JSON text that may not exceed a byte limit: the writer stops at the first
// write that would pass it, so an oversized response costs at most the limit in memory.
// On top of it, the text of a response line that never exceeds the frame limit: an
// oversized response is replaced by a -32603 error that names the limit.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

struct FrameLimitExceeded {
  std::string_view message() const { return "response is too large"; }
};

// `room` is what the text is expected to take, reserved up front (within the limit).
std::expected<std::string, FrameLimitExceeded> serialize_capped(const sql::JsonTree& value,
                                                                std::uint64_t limit,
                                                                std::size_t room = 8192);

// The fixed last resort, the one line whose members are not in key order.
inline constexpr std::string_view kFrameLimitFallback =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"response exceeds stdio frame limit"}})";

// The response's text capped at `max_frame_bytes`, or its replacement.
std::string response_frame_bytes(const sql::JsonTree& response, std::uint64_t max_frame_bytes);

// The replacement of a response whose text passes `max_frame_bytes`, under its own id.
std::string oversized_response_frame(const sql::JsonTree& response, std::uint64_t max_frame_bytes);

}  // namespace keldorn::mcp
