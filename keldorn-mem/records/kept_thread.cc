#include "keldorn-mem/records/kept_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/helper_affinity.h"
#include "platform/process.h"

namespace keldorn::mem {

struct KeptThread::Run {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

namespace {

class Keeper;

// The kept threads of one process: a child of fork() finds its parent's pool and starts
// one of its own, never touching the parent's lock, which a thread it does not have may
// have held at the fork.
struct Pool {
  explicit Pool(std::uint32_t owner) : process(owner) {}
  const std::uint32_t process;
  std::mutex mutex;
  std::vector<Keeper*> idle;
};

std::atomic<Pool*> current_pool{nullptr};

// Never freed: the kept threads wait on it until the process ends.
Pool& pool() {
  const std::uint32_t self = platform::current_process_id();
  Pool* seen = current_pool.load(std::memory_order_acquire);
  while (seen == nullptr || seen->process != self) {
    auto* fresh = new Pool(self);
    if (current_pool.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
  }
  return *seen;
}

class Keeper {
 public:
  explicit Keeper(Pool& home) : home_(home) {}

  // Set once, by the thread that starts this keeper's thread, before any give().
  void set_thread(pthread_t thread) { thread_ = thread; }

  void give(std::function<void()> work, std::shared_ptr<KeptThread::Run> run) {
    placement_.keep_off_caller(std::span(&thread_, 1));
    {
      std::lock_guard lock(mutex_);
      work_ = std::move(work);
      run_ = std::move(run);
    }
    given_.notify_one();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      given_.wait(lock, [&] { return run_ != nullptr; });
      std::function<void()> work = std::move(work_);
      std::shared_ptr<KeptThread::Run> run = std::move(run_);
      lock.unlock();
      try {
        work();
      } catch (...) {
        // The work's contract is not to throw; a kept thread outlives a broken one.
      }
      work = nullptr;
      {
        std::lock_guard idle(home_.mutex);
        home_.idle.push_back(this);
      }
      {
        std::lock_guard ended(run->mutex);
        run->done = true;
      }
      run->ended.notify_all();
      lock.lock();
    }
  }

 private:
  Pool& home_;
  pthread_t thread_{};
  platform::HelperAffinity placement_;
  std::mutex mutex_;
  std::condition_variable given_;
  std::function<void()> work_;
  std::shared_ptr<KeptThread::Run> run_;
};

}  // namespace

KeptThread::KeptThread(std::function<void()> work) : run_(std::make_shared<Run>()) {
  Pool& home = pool();
  Keeper* keeper = nullptr;
  {
    std::lock_guard lock(home.mutex);
    if (!home.idle.empty()) {
      keeper = home.idle.back();
      home.idle.pop_back();
    }
  }
  if (keeper == nullptr) {
    auto fresh = std::make_unique<Keeper>(home);
    std::thread thread([keeper = fresh.get()] { keeper->serve(); });
    fresh->set_thread(thread.native_handle());
    thread.detach();
    keeper = fresh.release();
  }
  keeper->give(std::move(work), run_);
}

KeptThread& KeptThread::operator=(KeptThread&& other) noexcept {
  if (this != &other) {
    join();
    run_ = std::move(other.run_);
  }
  return *this;
}

void KeptThread::join() {
  if (!run_) return;
  {
    std::unique_lock lock(run_->mutex);
    run_->ended.wait(lock, [&] { return run_->done; });
  }
  run_.reset();
}

}  // namespace keldorn::mem
