// A lock for very short critical sections, such as one cache lookup: waiters spin on a
// plain load (so the line stays shared while it is held) with a pause between tries,
// and yield the processor after a while so a preempted holder can finish. Meets the
// Lockable requirements, so std::lock_guard works with it.
#pragma once

#include <atomic>
#include <thread>

namespace keldorn::buffer {

class SpinLock {
 public:
  void lock() {
    for (unsigned tries = 0;; ++tries) {
      if (!locked_.exchange(true, std::memory_order_acquire)) return;
      while (locked_.load(std::memory_order_relaxed)) {
        if (++tries < kSpinsBeforeYield) {
          pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() {
    return !locked_.load(std::memory_order_relaxed) &&
           !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr unsigned kSpinsBeforeYield = 128;

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> locked_{false};
};

}  // namespace keldorn::buffer
