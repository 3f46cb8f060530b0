// The pages a read snapshot holds, by id, each kept until the snapshot ends. Most
// snapshots live for one statement and hold one descent's pages, so the first
// kInline entries live in the map itself and cost no allocation to add or to drop;
// further pages go to chunks of entries, each twice the size of the one before, found
// through an open-addressing index of page ids. Entries never move once added, so a
// held entry and views into a held page stay valid for as long as the map.
//
// Each entry also remembers whether a point get has checked the page against the
// place it first reached it, so a snapshot checks each page once however many gets
// pass through it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    if (spilled_ == 0) return nullptr;
    return find_spilled(page_id);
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
    return insert_spilled(page_id, std::move(page));
  }

  // The entry of a page, holding `page` (moved from) only when the map held none, so
  // that handing many pages over probes the index once a page.
  Entry& hold(std::uint32_t page_id, buffer::PageHandle& page) {
    for (std::size_t i = 0; i < inline_count_; ++i) {
      if (ids_[i] == page_id) return slots_[i].entry;
    }
    // Pages spill only once the inline entries are full.
    if (inline_count_ < kInline) return insert(page_id, std::move(page));
    if (2 * (spilled_ + 1) > index_.size()) grow_index_to(2 * std::max(index_.size(), kFirstChunk));
    const std::size_t mask = index_.size() - 1;
    std::size_t at = home(page_id);
    for (; index_[at].entry != nullptr; at = (at + 1) & mask) {
      if (index_[at].page_id == page_id) return *index_[at].entry;
    }
    Entry& entry = new_spilled_entry(std::move(page));
    index_[at] = IndexSlot{page_id, &entry};
    ++spilled_;
    return entry;
  }

  // Room for `more` pages besides those held, so that adding them grows neither the
  // index nor the entries' chunks on the way.
  void reserve(std::size_t more) {
    const std::size_t inline_room = kInline - inline_count_;
    if (more <= inline_room) return;
    const std::size_t spill = more - inline_room;
    if (2 * (spilled_ + spill) > index_.size()) {
      grow_index_to(std::bit_ceil(std::max(2 * (spilled_ + spill), 2 * kFirstChunk)));
    }
    if (chunks_.empty() || last_chunk_size_ - last_chunk_used_ < spill) {
      last_chunk_size_ = std::max(chunks_.empty() ? kFirstChunk : 2 * last_chunk_size_, spill);
      chunks_.push_back(std::make_unique<Entry[]>(last_chunk_size_));
      last_chunk_used_ = 0;
    }
  }

  std::size_t size() const { return inline_count_ + spilled_; }
  bool empty() const { return size() == 0; }

 private:
  static constexpr std::size_t kFirstChunk = 64;

  // A page id and its entry; a null entry marks a free slot.
  struct IndexSlot {
    std::uint32_t page_id = 0;
    Entry* entry = nullptr;
  };

  // The index's home slot of a page id: the high bits of a Fibonacci hash, which spread
  // the runs of neighbouring ids a tree's pages take.
  std::size_t home(std::uint32_t page_id) const {
    return static_cast<std::size_t>((page_id * std::uint64_t{0x9E3779B97F4A7C15}) >> index_shift_);
  }
  const Entry* find_spilled(std::uint32_t page_id) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = home(page_id);; at = (at + 1) & mask) {
      const IndexSlot& slot = index_[at];
      if (slot.entry == nullptr) return nullptr;
      if (slot.page_id == page_id) return slot.entry;
    }
  }
  void index_entry(std::uint32_t page_id, Entry* entry) {
    const std::size_t mask = index_.size() - 1;
    std::size_t at = home(page_id);
    while (index_[at].entry != nullptr) at = (at + 1) & mask;
    index_[at] = IndexSlot{page_id, entry};
  }
  // The index is kept at most half full, so a probe ends soon at a free slot; `size` is
  // a power of two.
  void grow_index_to(std::size_t size) {
    std::vector<IndexSlot> old = std::move(index_);
    index_.assign(size, IndexSlot{});
    index_shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (const IndexSlot& slot : old) {
      if (slot.entry != nullptr) index_entry(slot.page_id, slot.entry);
    }
  }
  // A chunk entry of its own for a page about to be indexed.
  Entry& new_spilled_entry(buffer::PageHandle page) {
    if (chunks_.empty() || last_chunk_used_ == last_chunk_size_) {
      last_chunk_size_ = chunks_.empty() ? kFirstChunk : 2 * last_chunk_size_;
      chunks_.push_back(std::make_unique<Entry[]>(last_chunk_size_));
      last_chunk_used_ = 0;
    }
    Entry& entry = chunks_.back()[last_chunk_used_++];
    entry.page = std::move(page);
    return entry;
  }
  Entry& insert_spilled(std::uint32_t page_id, buffer::PageHandle page) {
    if (2 * (spilled_ + 1) > index_.size()) grow_index_to(2 * std::max(index_.size(), kFirstChunk));
    Entry& entry = new_spilled_entry(std::move(page));
    index_entry(page_id, &entry);
    ++spilled_;
    return entry;
  }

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
  std::size_t spilled_ = 0;
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t last_chunk_size_ = 0;
  std::size_t last_chunk_used_ = 0;
  std::vector<IndexSlot> index_;
  unsigned index_shift_ = 64;
};

}  // namespace keldorn::txn
