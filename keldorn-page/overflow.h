// The body of an overflow page (type 3): the common header, whose right_child is the
// next page of the chain (0 ends it), a u32 payload length at byte 64 and up to 8092
// payload bytes from byte 68; the rest of the body is zero. Also the 8-byte overflow
// reference that a leaf cell with val_type 1 holds. Chains themselves are built and
// followed above this layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::page {

inline constexpr std::size_t OVERFLOW_LENGTH_OFFSET = 64;
inline constexpr std::size_t OVERFLOW_PAYLOAD_OFFSET = 68;
inline constexpr std::size_t OVERFLOW_CAPACITY = PAGE_BODY_SIZE - OVERFLOW_PAYLOAD_OFFSET;  // 8092
inline constexpr std::uint32_t MAX_VALUE_SIZE = 1u << 30;
inline constexpr std::size_t OVERFLOW_REF_SIZE = 8;

// A fresh overflow page holding `payload` (at most OVERFLOW_CAPACITY bytes) with
// `next` in right_child and its checksum set. Refuses a longer payload.
StorageResult<PageBody> new_overflow_page(std::uint32_t page_id, std::uint64_t txn_id,
                                          std::uint32_t next,
                                          std::span<const std::uint8_t> payload);

// The declared payload length, unchecked.
std::uint32_t overflow_payload_length(const PageBody& body);

// The payload bytes. A declared length above the capacity is `CorruptOverflowChain`
// "page {} declares {} data bytes (capacity {})".
StorageResult<std::span<const std::uint8_t>> overflow_payload(const PageBody& body);

struct OverflowRef {
  std::uint32_t first_page;
  std::uint32_t length;

  std::array<std::uint8_t, OVERFLOW_REF_SIZE> encode() const;
  friend bool operator==(const OverflowRef&, const OverflowRef&) = default;
};

// Reads the first 8 bytes of an overflow value; fewer is `DatabaseCorrupted`. The
// fields are not judged here: the chain readers report bad ones in their own words.
StorageResult<OverflowRef> decode_overflow_ref(std::span<const std::uint8_t> value);

}  // namespace keldorn::page
