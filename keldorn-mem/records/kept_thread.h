// Work run beside the caller on a thread kept for such work, with std::thread's start
// and join. A batch starts its key-store flush (and at times the store's growth) beside
// itself every time, and a fresh thread for each costs a clone and a stack, which a
// loaded machine makes slow. A kept thread that finishes its work waits for the next
// instead of exiting; a new one starts only when every kept thread is busy. The threads
// live as long as the process, each kept off the processor of the thread that hands it
// work (helper_affinity.h). A process forked from this one keeps none of them: its first
// work starts a thread of its own.
#pragma once

#include <functional>
#include <memory>

namespace keldorn::mem {

class KeptThread {
 public:
  KeptThread() = default;
  // Runs `work` on an idle kept thread, or on a new one when none is idle; throws
  // std::system_error, as std::thread does, when a new one is needed and the system
  // refuses it. `work` must not throw; what it captures is destroyed before join()
  // returns.
  explicit KeptThread(std::function<void()> work);
  KeptThread(KeptThread&&) noexcept = default;
  // Joins the work this one runs before taking over `other`'s.
  KeptThread& operator=(KeptThread&& other) noexcept;
  ~KeptThread() { join(); }

  // Whether this one runs work that join() has not waited for.
  bool joinable() const { return run_ != nullptr; }
  // Waits for the work to end; does nothing when not joinable.
  void join();

  struct Run;

 private:
  std::shared_ptr<Run> run_;
};

}  // namespace keldorn::mem
