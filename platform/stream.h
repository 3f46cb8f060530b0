// Byte streams over inherited descriptors (standard input and output of a server):
// reads and writes that retry interrupted calls, and the process-wide switch that turns
// a write to a closed pipe into an error value instead of a fatal signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform_error.h"

namespace keldorn::platform {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// Reads up to out.size() bytes. 0 means end of input; a closed or missing descriptor
// (EBADF) counts as end of input too, so a server started without stdin just stops.
PlatformResult<std::size_t> read_some(int fd, std::span<std::uint8_t> out);

// Writes every byte, resuming after short writes and interrupted calls.
PlatformResult<void> write_all(int fd, std::span<const std::uint8_t> data);

// Makes SIGPIPE ignored for the whole process, so a write to a pipe whose reader has
// gone fails with EPIPE. Idempotent.
void ignore_broken_pipe_signal();

}  // namespace keldorn::platform
