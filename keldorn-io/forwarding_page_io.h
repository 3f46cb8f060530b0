// A PageIo that hands every call to another one. Decorators (recording, counting,
// fault injection) derive from it and override only the calls they watch.
#pragma once

#include <memory>

#include "keldorn-io/page_io.h"

namespace keldorn::io {

// Each call goes straight to the same call on inner_, not through this object's other methods. An
// override of write_page therefore doesn't see pages sent through write_pages or write_batch; a
// decorator that must see all writes has to override every writing call.
class ForwardingPageIo : public PageIo {
 public:
  // Takes sole ownership. inner must not be null, since the forwarders dereference it unchecked.
  explicit ForwardingPageIo(std::unique_ptr<PageIo> inner) : inner_(std::move(inner)) {}

  StorageResult<void> read_page(std::uint64_t offset,
                                std::span<std::uint8_t, kPageSlotSize> out) override {
    return inner_->read_page(offset, out);
  }
  StorageResult<void> write_page(std::uint64_t offset, PageSlotView slot) override {
    return inner_->write_page(offset, slot);
  }
  StorageResult<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->read_at(offset, out);
  }
  StorageResult<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return inner_->write_at(offset, data);
  }
  StorageResult<void> sync_storage() override { return inner_->sync_storage(); }
  StorageResult<std::uint64_t> file_len() override { return inner_->file_len(); }
  StorageResult<void> set_file_len(std::uint64_t len) override { return inner_->set_file_len(len); }
  StorageResult<void> write_pages(std::span<const OwnedPageWrite> items) override {
    return inner_->write_pages(items);
  }
  StorageResult<void> write_batch(std::span<const PageWriteRef> items) override {
    return inner_->write_batch(items);
  }
  // Handed over whole, so a derived sync_storage isn't called for the sync that belongs to this
  // write.
  StorageResult<void> write_pages_synced(std::span<const OwnedPageWrite> items) override {
    return inner_->write_pages_synced(items);
  }
  StorageResult<void> write_with_marker(std::uint64_t marker_offset, std::uint8_t marker_byte,
                                        std::uint64_t offset,
                                        std::span<const std::uint8_t> data) override {
    return inner_->write_with_marker(marker_offset, marker_byte, offset, data);
  }

  // The reference is valid only while this object lives, and calls made through it bypass a
  // derived class's overrides.
  PageIo& inner() { return *inner_; }

 private:
  std::unique_ptr<PageIo> inner_;
};

}  // namespace keldorn::io
