// Keeps the threads that help a caller off the caller's own processor. A thread woken by
// a busy one is put on the waker's processor when the scheduler sees no other one as
// idle, as in a virtual machine whose idle processors the host has set aside, and there
// it preempts the waker: the caller whose work the helpers were woken to share then
// waits out a helper's turn (0.2 to 1 ms a wake-up on such a machine, several times in
// one large write). A helper that may run on every processor this process may use but
// the caller's present one goes to another instead.
//
// The helpers' masks are set before they are woken, and again only when the caller is
// found on another processor than at the last call, so a caller that stays where it is
// pays one processor lookup a wake-up. A process forked from the one that made the
// object sets no mask: the helpers it names are its parent's threads.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <span>

namespace keldorn::platform {

class HelperAffinity {
 public:
  // The processors the calling thread may use, read once: the helpers are kept to them.
  HelperAffinity();

  // Before the calling thread wakes `helpers` for its work: each may then run on the
  // usable processors but the one the caller runs on now. Nothing with a single usable
  // processor, or when the caller runs where it ran at the last call. Best effort: a
  // mask the system refuses leaves that helper where it was allowed before. One caller
  // at a time.
  void keep_off_caller(std::span<const pthread_t> helpers);

 private:
  std::uint32_t process_;
  cpu_set_t usable_;
  int usable_count_ = 0;
  int kept_off_ = -1;
};

}  // namespace keldorn::platform
