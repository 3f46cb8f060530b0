// Shared helpers of the transaction tests: fixed keys, a backend whose bytes outlive
// the manager that owns it (so a test can reopen or inspect the "file"), and a
// freshly created database.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-io/memory_page_io.h"
#include "keldorn-io/page_io.h"
#include "keldorn-txn/manager.h"

namespace keldorn::txn::testing {

// Byte i is base + 3 * i, cut to eight bits: base 0x10 gives 0x10, 0x13, 0x16 and so on up to
// 0x6d. The same base gives the same key in every run.
inline std::array<std::uint8_t, 32> fixed_key(std::uint8_t base) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(base + 3 * i);
  return k;
}

// create_on and open_on both use this pair, so a file made by one can be opened by the other.
inline const std::array<std::uint8_t, 32> kDataKey = fixed_key(0x10);
inline const std::array<std::uint8_t, 32> kMacKey = fixed_key(0x80);

inline std::array<std::uint8_t, 32> key_check() {
  auto tag = crypto::compute_key_check(kMacKey, kDataKey);
  std::array<std::uint8_t, 32> out{};
  std::copy(tag.begin(), tag.end(), out.begin());
  return out;
}

// Hands every call to a backend that the test keeps as well.
class SharedPageIo final : public io::PageIo {
 public:
  // Shares ownership of the backend: destroying the manager destroys this wrapper, while the bytes
  // stay for as long as the test holds its own pointer.
  explicit SharedPageIo(std::shared_ptr<io::PageIo> inner) : inner_(std::move(inner)) {}
  StorageResult<void> read_page(std::uint64_t o,
                                std::span<std::uint8_t, io::kPageSlotSize> out) override {
    return inner_->read_page(o, out);
  }
  StorageResult<void> write_page(std::uint64_t o, io::PageSlotView s) override {
    return inner_->write_page(o, s);
  }
  StorageResult<void> read_at(std::uint64_t o, std::span<std::uint8_t> out) override {
    return inner_->read_at(o, out);
  }
  StorageResult<void> write_at(std::uint64_t o, std::span<const std::uint8_t> d) override {
    return inner_->write_at(o, d);
  }
  StorageResult<void> sync_storage() override { return inner_->sync_storage(); }
  StorageResult<std::uint64_t> file_len() override { return inner_->file_len(); }
  StorageResult<void> set_file_len(std::uint64_t len) override { return inner_->set_file_len(len); }
  // The batch, synced and marker calls are forwarded whole, not split into single writes, so the
  // backend's own handling of them is what the tests run against.
  StorageResult<void> write_pages(std::span<const io::OwnedPageWrite> items) override {
    return inner_->write_pages(items);
  }
  StorageResult<void> write_batch(std::span<const io::PageWriteRef> items) override {
    return inner_->write_batch(items);
  }
  StorageResult<void> write_pages_synced(std::span<const io::OwnedPageWrite> items) override {
    return inner_->write_pages_synced(items);
  }
  StorageResult<void> write_with_marker(std::uint64_t mo, std::uint8_t mb, std::uint64_t o,
                                        std::span<const std::uint8_t> d) override {
    return inner_->write_with_marker(mo, mb, o, d);
  }

 private:
  std::shared_ptr<io::PageIo> inner_;
};

// Each call makes a new wrapper, so a later manager can be given the same file again.
inline std::unique_ptr<io::PageIo> share(const std::shared_ptr<io::PageIo>& file) {
  return std::make_unique<SharedPageIo>(file);
}

// A failure is recorded without stopping the test and comes back as nullptr, so callers have to
// check the handle before using it, as the fixtures' SetUp does. The error is read only when the
// expectation fails, since a successful result has none.
inline ManagerHandle create_on(const std::shared_ptr<io::PageIo>& file,
                               std::uint64_t cache_pages = 64) {
  const auto check = key_check();
  auto manager = create_manager(share(file), kDataKey, kMacKey, 1, 0x1122334455667788ull, check,
                                cache_pages, 0);
  EXPECT_TRUE(manager.has_value()) << manager.error().message();
  return manager ? std::move(*manager) : nullptr;
}

// Returns the result unopened, unlike create_on, so a test can examine the error of a refused
// open.
inline StorageResult<ManagerHandle> open_on(const std::shared_ptr<io::PageIo>& file,
                                            bool require_authenticated = false) {
  return open_manager(share(file), kDataKey, kMacKey, 1, 64, 0, require_authenticated);
}

// A key or value spelled as text.
inline std::vector<std::uint8_t> bytes(std::string_view s) {
  // The iterator pair copies just the characters, with no terminating zero: "v" becomes one byte.
  return {s.begin(), s.end()};
}

// A copy of the whole file from offset 0, so later writes do not change it. The vector is sized
// first because read_at fills exactly the span it is given.
inline std::vector<std::uint8_t> file_bytes(io::PageIo& file) {
  std::vector<std::uint8_t> bytes(file.file_len().value());
  EXPECT_TRUE(file.read_at(0, bytes).has_value());
  return bytes;
}

}  // namespace keldorn::txn::testing
