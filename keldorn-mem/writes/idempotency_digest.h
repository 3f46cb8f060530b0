// The digest under which memory_idempotency keeps an idempotency key: the keyed BLAKE3
// of (label, kind, key), each field preceded by its length as u64 little-endian, under
// the region's identity-MAC key (unkeyed BLAKE3 on a plaintext region), as 64 lower-case
// hex characters. The key string itself is never stored. Also the input buffer both
// idempotency digests are built in. Pure; any thread.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/writes/idempotency_digest_width.h"

namespace keldorn::mem {

// One digest's input, written once at the exact size given up front: inline for the
// usual short request, on the heap for a longer one. Integers go in little-endian, a
// field as its u64 length and then its bytes. The buffer, exactly that size, is wiped
// when it goes.
class DigestInput {
 public:
  explicit DigestInput(std::size_t size)
      : heap_(size > kInline ? std::make_unique<std::uint8_t[]>(size) : nullptr),
        data_(heap_ ? heap_.get() : inline_.data()),
        capacity_(size) {}
  ~DigestInput();
  DigestInput(const DigestInput&) = delete;
  DigestInput& operator=(const DigestInput&) = delete;

  void byte(std::uint8_t v) {
    assert(size_ < capacity_);
    data_[size_++] = v;
  }
  void u64(std::uint64_t v) { put(v); }
  void f32(float v) { put(std::bit_cast<std::uint32_t>(v)); }
  void field(std::string_view bytes) {
    u64(bytes.size());
    assert(bytes.size() <= capacity_ - size_);
    if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kInline = 512;
  static_assert(std::endian::native == std::endian::little);
  template <typename Int>
  void put(Int v) {
    assert(sizeof v <= capacity_ - size_);
    std::memcpy(data_ + size_, &v, sizeof v);
    size_ += sizeof v;
  }

  std::array<std::uint8_t, kInline> inline_;
  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// A digest as its 64 lower-case hex digits, held inline: a replay computes two and
// compares them, and allocates for neither.
class DigestHex {
 public:
  static constexpr std::size_t kSize = kIdempotencyDigestHexSize;
  std::string_view view() const { return {digits_.data(), kSize}; }
  char* data() { return digits_.data(); }
  friend bool operator==(const DigestHex&, const DigestHex&) = default;
  friend bool operator==(const DigestHex& digest, std::string_view text) {
    return digest.view() == text;
  }
  friend std::ostream& operator<<(std::ostream& out, const DigestHex& digest) {
    return out << digest.view();
  }

 private:
  std::array<char, kSize> digits_{};
};

// The fixed context label; changing it orphans every stored digest.
inline constexpr std::string_view kIdempotencyKeyLabel = "keldorn idempotency/1";

// The BLAKE3 keyed hash under a 32-byte key, or the plain hash without one, in hex.
DigestHex keyed_digest_hex(std::optional<std::span<const std::uint8_t, 32>> key,
                           std::span<const std::uint8_t> data);

DigestHex idempotency_key_mac(std::optional<std::span<const std::uint8_t, 32>> identity_mac_key,
                              std::string_view kind, std::string_view idempotency_key);

// The key both digests of a region are made under: its identity-MAC key, none on a
// plaintext region.
std::optional<std::span<const std::uint8_t, 32>> digest_key_of(const RegionEntry& region);

}  // namespace keldorn::mem
