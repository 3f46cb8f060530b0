#include "keldorn-buffer/page_pins.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "keldorn-buffer/spin_lock.h"

namespace keldorn::buffer {

namespace {

// Spare control-block lines of this thread's pinned handles, so that a pin costs no
// trip through the aligned allocator. Plain data, so it stays usable while the thread's
// other objects are destroyed; the closer empties it at thread exit, after which blocks
// go straight back to the allocator.
struct SpareLine {
  SpareLine* next;
};
constexpr std::size_t kMaxSpareLines = 1024;
thread_local SpareLine* spare_lines = nullptr;
thread_local std::size_t spare_line_count = 0;
thread_local bool spare_lines_closed = false;

struct SpareLineCloser {
  ~SpareLineCloser() {
    spare_lines_closed = true;
    while (SpareLine* line = spare_lines) {
      spare_lines = line->next;
      ::operator delete (line, 64, std::align_val_t{64});
    }
    spare_line_count = 0;
  }
};
thread_local SpareLineCloser spare_line_closer;

// Gives each control block of a pinned handle a whole cache line, so that two threads'
// counts never share one. A block may be freed on another thread; it then joins that
// thread's spares.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  static constexpr bool kOneLine = sizeof(T) <= 64 && alignof(T) <= 64;
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (!kOneLine || n != 1) return static_cast<T*>(::operator new(n * sizeof(T), kLine));
    if (SpareLine* line = spare_lines) {
      spare_lines = line->next;
      --spare_line_count;
      return reinterpret_cast<T*>(line);
    }
    return static_cast<T*>(::operator new(64, kLine));
  }
  void deallocate(T* p, std::size_t n) {
    if (!kOneLine || n != 1) return ::operator delete(p, n * sizeof(T), kLine);
    if (spare_lines_closed || spare_line_count >= kMaxSpareLines) {
      return ::operator delete(p, 64, kLine);
    }
    if (spare_line_count == 0) (void)&spare_line_closer;  // its first use registers its exit
    spare_lines = ::new (static_cast<void*>(p)) SpareLine{spare_lines};
    ++spare_line_count;
  }
  template <typename U>
  bool operator==(const CacheLineAllocator<U>&) const {
    return true;
  }
};

struct PinRecord;

// The deleter of a pinned handle, kept inside its control block, and the handle's link
// in its record's list. Unlisted (no record) until pin_page has linked it.
struct Pin {
  PinRecord* record = nullptr;
  Pin* prev = nullptr;
  Pin* next = nullptr;
  const page::PageBody* body = nullptr;
  void operator()(const page::PageBody*);
};

struct PinRecord {
  SpinLock lock;
  Pin* first = nullptr;
  bool claimed = false;  // under the registry's lock
};

struct Registry {
  std::mutex lock;
  std::vector<PinRecord*> records;
  std::vector<PageHandle> orphans;
};

// Never destroyed: pinned handles may be dropped during static destruction.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

void Pin::operator()(const page::PageBody*) {
  if (record == nullptr) return;
  std::lock_guard guard(record->lock);
  if (prev != nullptr) {
    prev->next = next;
  } else {
    record->first = next;
  }
  if (next != nullptr) next->prev = prev;
}

// This thread's record: one left by an exited thread, or a new one.
struct RecordClaim {
  RecordClaim() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (PinRecord* free : r.records) {
      if (!free->claimed) {
        record = free;
        break;
      }
    }
    if (record == nullptr) {
      record = new PinRecord;
      r.records.push_back(record);
    }
    record->claimed = true;
  }
  ~RecordClaim() {
    std::lock_guard guard(registry().lock);
    record->claimed = false;
  }
  PinRecord* record = nullptr;
};
thread_local RecordClaim my_record;

}  // namespace

PageHandle pin_page(const page::PageBody* body) {
  PinRecord* const record = my_record.record;
  PageHandle handle(body, Pin{nullptr, nullptr, nullptr, body},
                    CacheLineAllocator<page::PageBody>());
  Pin* const pin = std::get_deleter<Pin>(handle);
  std::lock_guard guard(record->lock);
  pin->record = record;
  pin->next = record->first;
  if (pin->next != nullptr) pin->next->prev = pin;
  record->first = pin;
  return handle;
}

void drop_unpinned(std::vector<PageHandle>& owners) {
  Registry& r = registry();
  const auto by_body = [](const PageHandle& a, const PageHandle& b) { return a.get() < b.get(); };
  std::vector<bool> keep;
  {
    std::lock_guard guard(r.lock);
    for (PageHandle& orphan : r.orphans) owners.push_back(std::move(orphan));
    r.orphans.clear();
    // Copies of one owner are one: a body retired again while pinned is kept once.
    std::sort(owners.begin(), owners.end(), by_body);
    owners.erase(
        std::unique(owners.begin(), owners.end(),
                    [](const PageHandle& a, const PageHandle& b) { return a.get() == b.get(); }),
        owners.end());
    keep.assign(owners.size(), false);
    // Each pin is looked up among the owners, which are few next to the pins.
    for (PinRecord* record : r.records) {
      std::lock_guard record_guard(record->lock);
      for (const Pin* pin = record->first; pin != nullptr; pin = pin->next) {
        auto at = std::lower_bound(
            owners.begin(), owners.end(), pin->body,
            [](const PageHandle& owner, const page::PageBody* body) { return owner.get() < body; });
        if (at != owners.end() && at->get() == pin->body) keep[at - owners.begin()] = true;
      }
    }
  }
  // Outside every lock: dropping the last owner frees the body.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (!keep[i] || owners[i] == nullptr) continue;
    if (kept != i) owners[kept] = std::move(owners[i]);
    ++kept;
  }
  owners.resize(kept);
}

void leave_orphans(std::vector<PageHandle> owners) {
  drop_unpinned(owners);
  if (owners.empty()) return;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (PageHandle& owner : owners) r.orphans.push_back(std::move(owner));
}

bool is_pinned(const PageHandle& handle) {
  return std::get_deleter<Pin>(handle) != nullptr;
}

}  // namespace keldorn::buffer
