/*
 * Refills one fixed buffer from the source and copies segments of it into a frame until a line
 * feed turns up. The unread bytes lie between begin_ and end_ and survive between calls, so
 * several short lines from one read come out of successive next() calls without reading again.
 */
#include "keldorn-mcp/server/stdio/frame_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace keldorn::mcp {

FrameReader::FrameReader(Source source, std::uint64_t max_frame_bytes)
    : source_(std::move(source)), max_frame_bytes_(max_frame_bytes) {}

bool FrameReader::refill(std::string& error) {
  auto got = source_(buffer_);
  if (!got) {
    error = got.error().message();
    return false;
  }
  begin_ = 0;
  end_ = *got;
  return true;
}

std::expected<std::optional<std::string>, std::string> FrameReader::next() {
  std::string frame;
  frame.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(max_frame_bytes_, 8192)));
  bool gathered_any = false;
  while (true) {
    if (begin_ == end_) {
      std::string error;
      if (!refill(error)) return std::unexpected(std::move(error));
      if (end_ == 0) {
        // gathered_any starts afresh in each call, so input ending after "abc\n" is a clean end,
        // and after "abc" an error.
        if (!gathered_any) return std::nullopt;
        return std::unexpected(std::string("stdio frame ended before newline delimiter"));
      }
    }
    const std::uint8_t* start = buffer_.data() + begin_;
    std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    std::size_t segment =
        newline ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - start)
                : available;
    // The check comes before the append and counts a carriage return still to be removed: with a
    // limit of 512, 512 bytes followed by CR LF are refused.
    if (frame.size() + segment > max_frame_bytes_) {
      return std::unexpected(fmt::format("stdio frame exceeds {} bytes", max_frame_bytes_));
    }
    frame.append(reinterpret_cast<const char*>(start), segment);
    gathered_any = gathered_any || segment > 0;
    begin_ += segment;
    if (newline) {
      ++begin_;
      if (!frame.empty() && frame.back() == '\r') frame.pop_back();
      return frame;
    }
  }
}

}  // namespace keldorn::mcp
