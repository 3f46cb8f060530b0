// Test decorators over a PageIo: one records every mutating call (kind, offset, size
// and the first byte written), one counts the page reads that reach the file, and one
// fails every mutating call from the N-th on, as a process killed at that point would
// leave the file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keldorn-io/forwarding_page_io.h"
#include "keldorn-io/memory_page_io.h"

namespace keldorn::txn::testing {

struct IoCall {
  std::string kind;  // write_at, write_page, write_batch, write_with_marker, sync, set_len
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // bytes, or pages for write_batch
  std::uint8_t first = 0;  // first byte of a write_at or the marker byte

  friend bool operator==(const IoCall&, const IoCall&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const IoCall& c) {
  return os << c.kind << "(" << c.offset << ", " << c.size << ", " << int{c.first} << ")";
}

class RecordingPageIo : public io::ForwardingPageIo {
 public:
  explicit RecordingPageIo(std::unique_ptr<io::PageIo> inner)
      : ForwardingPageIo(std::move(inner)) {}

  std::vector<IoCall> calls;
  // Length queries are not mutations, so they are counted apart from `calls`.
  int length_queries = 0;

  StorageResult<std::uint64_t> file_len() override {
    ++length_queries;
    return ForwardingPageIo::file_len();
  }

  StorageResult<void> write_page(std::uint64_t offset, io::PageSlotView slot) override {
    calls.push_back({"write_page", offset, slot.size(), 0});
    return ForwardingPageIo::write_page(offset, slot);
  }
  StorageResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    calls.push_back({"write_at", offset, data.size(), data.empty() ? std::uint8_t{0} : data[0]});
    return ForwardingPageIo::write_at(offset, data);
  }
  StorageResult<void> sync_storage() override {
    calls.push_back({"sync", 0, 0, 0});
    return ForwardingPageIo::sync_storage();
  }
  StorageResult<void> set_file_len(std::uint64_t len) override {
    calls.push_back({"set_len", len, 0, 0});
    return ForwardingPageIo::set_file_len(len);
  }
  StorageResult<void> write_batch(std::span<const io::PageWriteRef> items) override {
    calls.push_back({"write_batch", items.empty() ? 0 : items[0].offset, items.size(), 0});
    return ForwardingPageIo::write_batch(items);
  }
  StorageResult<void> write_with_marker(std::uint64_t marker_offset, std::uint8_t marker_byte,
                                        std::uint64_t offset,
                                        std::span<const std::uint8_t> data) override {
    calls.push_back({"write_with_marker", offset, data.size(), marker_byte});
    return ForwardingPageIo::write_with_marker(marker_offset, marker_byte, offset, data);
  }
};

// Counts the page reads that reach the file, by offset.
class ReadCountingPageIo : public io::ForwardingPageIo {
 public:
  explicit ReadCountingPageIo(std::unique_ptr<io::PageIo> inner)
      : ForwardingPageIo(std::move(inner)) {}
  std::map<std::uint64_t, int> reads;
  StorageResult<void> read_page(std::uint64_t offset,
                                std::span<std::uint8_t, io::kPageSlotSize> out) override {
    ++reads[offset];
    return ForwardingPageIo::read_page(offset, out);
  }
};

// Every write and sync from the `fail_at`-th (counting from 0) on fails with Io and
// changes nothing; a batch fails as a whole.
class FaultyPageIo : public io::ForwardingPageIo {
 public:
  FaultyPageIo(std::unique_ptr<io::PageIo> inner, std::uint64_t fail_at)
      : ForwardingPageIo(std::move(inner)), fail_at_(fail_at) {}

  std::uint64_t steps() const { return steps_; }
  // Fails from the `more`-th further step on.
  void arm(std::uint64_t more) { fail_at_ = steps_ + more; }
  void disarm() { fail_at_ = ~std::uint64_t{0}; }
  bool failed() const { return steps_ > fail_at_; }

  StorageResult<void> write_page(std::uint64_t offset, io::PageSlotView slot) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::write_page(offset, slot);
  }
  StorageResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::write_at(offset, data);
  }
  StorageResult<void> sync_storage() override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::sync_storage();
  }
  StorageResult<void> set_file_len(std::uint64_t len) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::set_file_len(len);
  }
  StorageResult<void> write_pages(std::span<const io::OwnedPageWrite> items) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::write_pages(items);
  }
  StorageResult<void> write_batch(std::span<const io::PageWriteRef> items) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::write_batch(items);
  }
  StorageResult<void> write_pages_synced(std::span<const io::OwnedPageWrite> items) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::write_pages_synced(items);
  }
  StorageResult<void> write_with_marker(std::uint64_t marker_offset, std::uint8_t marker_byte,
                                        std::uint64_t offset,
                                        std::span<const std::uint8_t> data) override {
    if (auto r = step(); !r) return r;
    return ForwardingPageIo::write_with_marker(marker_offset, marker_byte, offset, data);
  }

 private:
  StorageResult<void> step() {
    if (steps_++ >= fail_at_) return std::unexpected(StorageError::io("injected fault"));
    return {};
  }

  std::uint64_t fail_at_;
  std::uint64_t steps_ = 0;
};

}  // namespace keldorn::txn::testing
