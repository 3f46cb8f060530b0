// Values longer than 1920 bytes live in chains of overflow pages; the leaf cell holds an
// 8-byte reference (first page, length). The head page carries the payload digest: the
// first 28 bytes of BLAKE3 in key-derivation mode over the length (u32 LE) and the
// bytes, which lets a snapshot reader prove that the pages it followed are the value
// that was written.
//
// The writer stages a chain in the write transaction's page map. The plain reader
// follows a chain through any page source, bounded by the page count the length
// allows, so a loop or a lie about lengths ends in `CorruptOverflowChain`, never a hang
// or an out-of-bounds read; it checks no digest.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::buffer {

inline constexpr std::size_t INLINE_VALUE_LIMIT = 1920;
inline constexpr std::string_view OVERFLOW_DIGEST_CONTEXT =
    "keldorn/overflow-payload-digest/2026-12/v01";
static_assert(OVERFLOW_DIGEST_CONTEXT.size() == 43);

// Pages a chain of `length` bytes takes (1 for an empty value).
std::uint64_t overflow_page_limit(std::uint64_t length);

// A key-derivation hasher with the length already fed.
crypto::Blake3Hasher overflow_digest_hasher(std::uint32_t total_length);

struct StagedValue {
  bool chained = false;
  // The value bytes when inline, else the 8 reference bytes.
  std::span<const std::uint8_t> inline_value;
  std::array<std::uint8_t, page::OVERFLOW_REF_SIZE> reference{};

  page::ValType val_type() const {
    return chained ? page::ValType::Overflow : page::ValType::Inline;
  }
  std::span<const std::uint8_t> cell_value() const {
    return chained ? std::span<const std::uint8_t>(reference) : inline_value;
  }
};

// Stages `value` (at most 2^30 bytes): inline when short, else a chain stamped with
// the context's page stamp. `allocated` tells whether this call took any page id, so
// the caller knows a failure must poison the transaction.
StorageResult<StagedValue> write_overflow_chain(TreeContext& ctx,
                                                std::span<const std::uint8_t> value,
                                                bool& allocated);

// Charges the declared length once, before any page is read.
using ReadCharge = std::function<StorageResult<void>(std::uint64_t)>;

StorageResult<std::vector<std::uint8_t>> read_overflow_chain(PageSource& source,
                                                             std::uint32_t first_page,
                                                             std::uint32_t length,
                                                             const CancelFlag* cancel,
                                                             const ReadCharge& charge);

}  // namespace keldorn::buffer
