// One round of a crash test: a forked child that opens the database, sends a byte on
// its ready pipe and then reports its progress on a second pipe until the parent kills
// it with SIGKILL at a moment of its choosing. The parent keeps the pipes' read ends;
// a round that goes out of scope kills and reaps a child still running, so a failed
// assertion leaves no writer behind. KELDORN_CRASH_KILLS sets the number of rounds (200
// by default, 100 under AddressSanitizer, whose forks are dearer) for a longer run by hand.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

namespace keldorn::mem::testing {

#ifdef __SANITIZE_ADDRESS__
inline constexpr int kDefaultCrashKills = 100;
#else
inline constexpr int kDefaultCrashKills = 200;
#endif

inline int crash_kill_count() {
  const char* set = std::getenv("KELDORN_CRASH_KILLS");
  int kills = set != nullptr ? std::atoi(set) : 0;
  return kills > 0 ? kills : kDefaultCrashKills;
}

class CrashRound {
 public:
  CrashRound() = default;
  ~CrashRound() {
    if (child_ > 0) kill_child();
    for (int fd : {ready_, reports_}) {
      if (fd >= 0) close(fd);
    }
  }
  CrashRound(const CrashRound&) = delete;
  CrashRound& operator=(const CrashRound&) = delete;

  // Forks the child, which runs `child` with the write ends of the ready and report
  // pipes and must never return; false when a pipe or the fork fails.
  bool start(const std::function<void(int ready_fd, int report_fd)>& child) {
    int ready[2];
    int reports[2];
    if (pipe(ready) != 0) return false;
    if (pipe(reports) != 0) {
      close(ready[0]);
      close(ready[1]);
      return false;
    }
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(reports[0]);
      child(ready[1], reports[1]);
      _exit(1);
    }
    close(ready[1]);
    close(reports[1]);
    ready_ = ready[0];
    reports_ = reports[0];
    return child_ > 0;
  }

  // The child's ready byte; false when it ended without sending one.
  bool wait_ready() {
    char byte = 0;
    return read(ready_, &byte, 1) == 1;
  }

  // Whether a report arrives within `timeout_ms`.
  bool poll_report(int timeout_ms) {
    pollfd wait_for_report{reports_, POLLIN, 0};
    return poll(&wait_for_report, 1, timeout_ms) == 1;
  }

  // One report of exactly `size` bytes; false at the pipe's end or on a short read.
  bool read_report(void* into, std::size_t size) {
    return read(reports_, into, size) == static_cast<ssize_t>(size);
  }

  // Kills the child with SIGKILL and reaps it; its wait status.
  int kill_child() {
    ::kill(child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    return status;
  }

 private:
  pid_t child_ = -1;
  int ready_ = -1;
  int reports_ = -1;
};

}  // namespace keldorn::mem::testing
