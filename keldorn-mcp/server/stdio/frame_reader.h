// Cuts a byte stream into frames, one per line feed, with a final carriage return
// removed. A frame longer than the limit is refused as soon as its bytes arrive, without
// waiting for its line feed, so a client cannot make the server buffer without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace keldorn::mcp {

class FrameReader {
 public:
  // Reads into the span; 0 bytes means end of input.
  using Source = std::function<platform::PlatformResult<std::size_t>(std::span<std::uint8_t>)>;

  FrameReader(Source source, std::uint64_t max_frame_bytes);

  // The next frame; nothing at a clean end of input; an error message when the frame is
  // too long, input ends inside a frame, or the source fails.
  std::expected<std::optional<std::string>, std::string> next();

 private:
  bool refill(std::string& error);

  Source source_;
  std::uint64_t max_frame_bytes_;
  // As large as a pipe's default capacity, so one read takes all a full pipe holds.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace keldorn::mcp
