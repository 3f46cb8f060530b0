// A bounded multi-producer channel with one receiver: the hand-over from the reader to the
// worker, of finished lines from the reader and the worker to the writer, and of a legacy
// initialize's outcome back to the reader. Each end is a move-only handle that closes its side
// when it goes away: the receiver sees the end once every sender is gone and the queue is drained,
// and a sender sees `Closed` once the receiver is gone, so neither side can wait forever on a peer
// that has ended. Senders waiting for room get it in the order they began to wait, and a put that
// does not wait never passes one that does, so two threads handing over in turn keep their order.
// A sender that knows an item is on its way can say so: a receiver waiting for one wakes at once
// and waits for the item awake, for a bounded while, so handing the item over wakes no one. A
// sender that finds no room likewise first waits awake, for a bounded while, for the receiver's
// next take, since a receiver that is busy with the item before is most often done in moments.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace keldorn::mcp {

enum class PutStatus { Sent, Full, Closed };

// The longest a receiver told of a coming item waits for it awake, and a sender for room.
inline constexpr std::chrono::microseconds kAwakeWait{1000};

template <typename T>
class ChannelState {
 public:
  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {}

  void expect() {
    {
      std::lock_guard lock(mutex_);
      expecting_.store(true, std::memory_order_relaxed);
    }
    ready_.notify_one();
  }

  void settled() { expecting_.store(false, std::memory_order_release); }

  PutStatus put(T& item, bool wait) {
    std::unique_lock lock(mutex_);
    if (!receiver_open_) return PutStatus::Closed;
    if (next_ticket_ != serving_ || queue_.size() >= capacity_) {
      if (!wait) return PutStatus::Full;
      const std::uint64_t ticket = next_ticket_++;
      auto room = [&] {
        return !receiver_open_ || (serving_ == ticket && queue_.size() < capacity_);
      };
      if (!room()) {
        std::uint64_t seen = takes_.load(std::memory_order_relaxed);
        lock.unlock();
        wait_awake_for_take(seen);
        lock.lock();
        space_.wait(lock, room);
      }
      if (!receiver_open_) return PutStatus::Closed;
      ++serving_;
    }
    queue_.push_back(std::move(item));
    queued_.store(true, std::memory_order_release);
    // With room left, the sender next in line need not wait for a take.
    bool next_fits = next_ticket_ != serving_ && queue_.size() < capacity_;
    lock.unlock();
    ready_.notify_one();
    if (next_fits) space_.notify_all();
    return PutStatus::Sent;
  }

  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] {
        return !queue_.empty() || senders_ == 0 || expecting_.load(std::memory_order_relaxed);
      });
      if (!queue_.empty() || senders_ == 0) break;
      lock.unlock();
      wait_awake();
      lock.lock();
      // Told of an item that did not come in time: back to waiting asleep.
      if (queue_.empty()) expecting_.store(false, std::memory_order_relaxed);
    }
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) queued_.store(false, std::memory_order_relaxed);
    takes_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    space_.notify_all();
    return item;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    ready_.notify_all();
  }

  void drop_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_open_ = false;
      dropped.swap(queue_);
      takes_.fetch_add(1, std::memory_order_release);
    }
    space_.notify_all();
  }

 private:
  // Yields until an item is queued, the sender settles, or kAwakeWait has passed.
  void wait_awake() {
    auto deadline = std::chrono::steady_clock::now() + kAwakeWait;
    while (!queued_.load(std::memory_order_acquire) && expecting_.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }

  // Yields until the receiver takes an item (or goes away) after `seen` takes, or kAwakeWait
  // has passed.
  void wait_awake_for_take(std::uint64_t seen) {
    auto deadline = std::chrono::steady_clock::now() + kAwakeWait;
    while (takes_.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t senders_ = 1;
  bool receiver_open_ = true;
  // Waiting senders hold tickets; the one holding `serving_` puts next.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::atomic<bool> expecting_{false};
  std::atomic<bool> queued_{false};
  std::atomic<std::uint64_t> takes_{0};
};

template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelSender() { close(); }

  ChannelSender clone() const {
    state_->add_sender();
    return ChannelSender(state_);
  }

  // Both leave `item` untouched unless it was sent. `try_put` is Full while the queue is full or
  // another sender waits for room.
  PutStatus try_put(T& item) { return state_ ? state_->put(item, false) : PutStatus::Closed; }
  PutStatus put(T& item) { return state_ ? state_->put(item, true) : PutStatus::Closed; }

  // An item is on its way; `settled` withdraws the word when none came of it.
  void expect() {
    if (state_) state_->expect();
  }
  void settled() {
    if (state_) state_->settled();
  }

  void close() {
    if (state_) std::exchange(state_, nullptr)->drop_sender();
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // Waits for the next item; nothing once every sender is gone and the queue is empty.
  std::optional<T> take() { return state_ ? state_->take() : std::nullopt; }

  // Drops what is still queued and makes every later put fail with Closed.
  void close() {
    if (state_) std::exchange(state_, nullptr)->drop_receiver();
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace keldorn::mcp
