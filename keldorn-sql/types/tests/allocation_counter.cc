/*
 * Replaces the global operator new and delete with versions over malloc and free that count each
 * allocation for the calling thread. The count only grows, so a test reads it before and after a
 * code path and compares the two.
 */
#include "keldorn-sql/types/tests/allocation_counter.h"

#include <cstdlib>
#include <new>

// Every unaligned form of the global allocation functions is replaced, so that each
// allocation and its release go through the same malloc/free pair.
namespace {

// Being thread-local, it needs no locking and is not disturbed by other threads.
thread_local std::size_t g_allocations = 0;

void* counted_malloc(std::size_t size) noexcept {
  ++g_allocations;
  // malloc(0) may return null, which would look like a failed allocation, so an empty request asks
  // for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_or_throw(std::size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace keldorn::sql::testing {
std::size_t allocations_on_this_thread() {
  return g_allocations;
}
}  // namespace keldorn::sql::testing

void* operator new(std::size_t size) {
  return counted_or_throw(size);
}
void* operator new[](std::size_t size) {
  return counted_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
