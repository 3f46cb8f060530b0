// Running a deep recursion on a fresh stack segment.
//
// Recursive walks over syntax and expression trees have no fixed depth bound: a flat
// chain such as `a OR a OR ...` parses iteratively into a tree as deep as the chain is
// long. Each recursive step calls `with_stack_headroom(f)`: while the current stack has
// more than a red zone left, `f` simply runs here; when it is nearly exhausted, `f`
// continues on a helper thread with a large stack of its own, and the caller blocks
// until it returns. The result of `f` is handed back either way, so a walk never needs
// to know where it runs.
//
// The fast path is one thread-local load and a comparison. The helper threads exist
// only while a deep walk is below them. If a helper thread cannot be started, `f` runs
// on the current stack as a last resort.
//
// Header-only on purpose: every recursive step goes through the fast path, which must
// inline, and the helper is small.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace keldorn::platform {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer enlarges every frame, so both the margin and the segments grow.
inline constexpr std::size_t kStackRedZone = std::size_t{1} << 20;
inline constexpr std::size_t kFreshStackSize = std::size_t{256} << 20;
#else
inline constexpr std::size_t kStackRedZone = std::size_t{256} << 10;
inline constexpr std::size_t kFreshStackSize = std::size_t{64} << 20;
#endif

namespace detail {

// The lowest usable address of the calling thread's stack, looked up once per thread.
inline std::uintptr_t stack_low_bound() noexcept {
  thread_local std::uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* addr = nullptr;
    std::size_t size = 0;
    std::uintptr_t result = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      result = reinterpret_cast<std::uintptr_t>(addr);
    }
    pthread_attr_destroy(&attr);
    return result;
  }();
  return low;
}

inline std::uintptr_t current_stack_address() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

template <typename F>
struct FreshStackCall {
  using Result = std::invoke_result_t<F&>;
  F* fn;
  std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};

  static void* trampoline(void* self) {
    auto* call = static_cast<FreshStackCall*>(self);
    if constexpr (std::is_void_v<Result>) {
      (*call->fn)();
      call->result = true;
    } else {
      call->result.emplace((*call->fn)());
    }
    return nullptr;
  }
};

}  // namespace detail

// Bytes left on the calling thread's stack below the current frame (0 when unknown).
inline std::size_t stack_remaining() noexcept {
  std::uintptr_t low = detail::stack_low_bound();
  std::uintptr_t here = detail::current_stack_address();
  return (low == 0 || here <= low) ? 0 : static_cast<std::size_t>(here - low);
}

// True when the next recursive step should move to a fresh stack segment. An unknown
// stack bound counts as plenty of room: there is nothing to measure against.
inline bool stack_is_low() noexcept {
  std::uintptr_t low = detail::stack_low_bound();
  if (low == 0) return false;
  return detail::current_stack_address() < low + kStackRedZone;
}

// Runs `f()` and returns its result, on the current stack while it has room, else on a
// helper thread with a stack of kFreshStackSize bytes that is joined before returning.
template <typename F>
decltype(auto) with_stack_headroom(F&& f) {
  using Fn = std::remove_reference_t<F>;
  using Result = std::invoke_result_t<Fn&>;
  if (!stack_is_low()) return static_cast<Result>(f());

  detail::FreshStackCall<Fn> call{&f};
  pthread_attr_t attr;
  bool started = false;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kFreshStackSize) == 0 &&
        pthread_create(&thread, &attr, &detail::FreshStackCall<Fn>::trampoline, &call) == 0) {
      started = true;
    }
    pthread_attr_destroy(&attr);
  }
  if (!started) return static_cast<Result>(f());
  pthread_join(thread, nullptr);
  if constexpr (std::is_void_v<Result>) {
    return;
  } else {
    return static_cast<Result>(std::move(*call.result));
  }
}

}  // namespace keldorn::platform
