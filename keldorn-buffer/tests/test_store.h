// A small encrypted page store for the buffer tests: an in-memory backend, fixed page
// keys, and helpers that seal crafted bodies into their slots.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_keys.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-io/forwarding_page_io.h"
#include "keldorn-io/memory_page_io.h"
#include "keldorn-io/page_io.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer::testing {

// Counts page reads, and fails them while `fail_reads` is set.
class CountingPageIo final : public io::ForwardingPageIo {
 public:
  CountingPageIo() : ForwardingPageIo(std::make_unique<io::MemoryPageIo>()) {}

  StorageResult<void> read_page(std::uint64_t offset,
                                std::span<std::uint8_t, io::kPageSlotSize> out) override {
    reads.fetch_add(1, std::memory_order_relaxed);
    if (fail_reads.load()) return std::unexpected(StorageError::io("injected read failure"));
    return ForwardingPageIo::read_page(offset, out);
  }

  std::atomic<int> reads{0};
  std::atomic<bool> fail_reads{false};
};

inline std::array<std::uint8_t, 32> test_key(std::uint8_t base) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(base + i);
  return k;
}

class TestStore {
 public:
  TestStore() : mac_state_(crypto::prepare_page_mac(mac_key_, 1)) {}

  PageKeys keys() const { return PageKeys{data_key_, mac_state_}; }
  CountingPageIo& io() { return io_; }

  // Seals `body` as the slot of `slot_id` and stores it there. The body is written as
  // given: callers set (or spoil) its checksum themselves.
  void put_raw(std::uint32_t slot_id, const page::PageBody& body) {
    io::PageSlot slot{};
    auto sealed = crypto::encrypt_page(data_key_, mac_state_, slot_id, body.bytes, slot);
    ASSERT_TRUE(sealed) << sealed.error().message();
    auto written = io_.write_page(io::page_slot_offset(slot_id), slot);
    ASSERT_TRUE(written) << written.error().message();
  }

  // An overflow page `id` whose payload names it, with a valid checksum.
  void put_page(std::uint32_t id) { put_raw(id, overflow_body(id)); }

  static page::PageBody overflow_body(std::uint32_t id) {
    const std::array<std::uint8_t, 4> payload{
        static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
        static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
    return *page::new_overflow_page(id, 1, 0, payload);
  }

 private:
  std::array<std::uint8_t, 32> data_key_ = test_key(0x10);
  std::array<std::uint8_t, 32> mac_key_ = test_key(0x50);
  crypto::PageMacState mac_state_;
  CountingPageIo io_;
};

}  // namespace keldorn::buffer::testing
