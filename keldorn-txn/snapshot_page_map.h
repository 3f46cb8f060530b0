// The pages a read snapshot holds, by id, each kept until the snapshot ends. Most
// snapshots live for one statement and hold one descent's pages, so the first
// kInline entries live in the map itself and cost no allocation to add or to drop;
// further pages go to a hash map. Entries never move once added, so views into a held
// page stay valid for as long as the map.
//
// Each entry also remembers whether a point get has checked the page against the
// place it first reached it, so a snapshot checks each page once however many gets
// pass through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "keldorn-buffer/page_handle.h"

namespace keldorn::txn {

class SnapshotPageMap {
 public:
  static constexpr std::size_t kInline = 12;

  struct Entry {
    buffer::PageHandle page;
    bool placed = false;
  };

  SnapshotPageMap() = default;
  SnapshotPageMap(const SnapshotPageMap&) = delete;
  SnapshotPageMap& operator=(const SnapshotPageMap&) = delete;
  ~SnapshotPageMap() {
    for (std::size_t i = 0; i < inline_count_; ++i) std::destroy_at(&slots_[i].entry);
  }

  const Entry* find(std::uint32_t page_id) const {
    for (std::size_t i = 0; i < inline_count_; ++i) {
      if (ids_[i] == page_id) return &slots_[i].entry;
    }
    if (spill_.empty()) return nullptr;
    auto it = spill_.find(page_id);
    return it == spill_.end() ? nullptr : &it->second;
  }
  Entry* find(std::uint32_t page_id) {
    return const_cast<Entry*>(static_cast<const SnapshotPageMap&>(*this).find(page_id));
  }

  // The held body, or null.
  const page::PageBody* body(std::uint32_t page_id) const {
    const Entry* entry = find(page_id);
    return entry == nullptr ? nullptr : entry->page.get();
  }
  bool contains(std::uint32_t page_id) const { return find(page_id) != nullptr; }

  // Holds a page the map does not hold yet.
  Entry& insert(std::uint32_t page_id, buffer::PageHandle page) {
    if (inline_count_ < kInline) {
      ids_[inline_count_] = page_id;
      return *std::construct_at(&slots_[inline_count_++].entry, Entry{std::move(page)});
    }
    Entry& entry = spill_[page_id];
    entry.page = std::move(page);
    return entry;
  }

  std::size_t size() const { return inline_count_ + spill_.size(); }
  bool empty() const { return size() == 0; }

 private:
  // Built as they are added and only those destroyed: a statement's snapshot opens and
  // ends once per statement, so an unused slot costs nothing either way.
  union Slot {
    Slot() {}
    ~Slot() {}
    Entry entry;
  };
  std::size_t inline_count_ = 0;
  std::array<std::uint32_t, kInline> ids_;
  std::array<Slot, kInline> slots_;
  std::unordered_map<std::uint32_t, Entry> spill_;
};

}  // namespace keldorn::txn
