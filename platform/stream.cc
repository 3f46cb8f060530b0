/*
 * Loops over read and write so that a signal arriving mid-call is not seen by the caller.
 */
#include "platform/stream.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace keldorn::platform {

PlatformResult<std::size_t> read_some(int fd, std::span<std::uint8_t> out) {
  while (true) {
    ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Only reading treats a bad descriptor as the end; write_all reports it as an error.
    if (errno == EBADF) return std::size_t{0};
    return std::unexpected(PlatformError::from_errno("cannot read standard input"));
  }
}

PlatformResult<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PlatformError::from_errno("cannot write standard output"));
    }
    // Drops what was accepted: if 4 of 10 bytes went out, the next round offers the remaining 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void ignore_broken_pipe_signal() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace keldorn::platform
