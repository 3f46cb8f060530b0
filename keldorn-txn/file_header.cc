/*
 * Converts the 512-byte file header between its bytes and a FileHeader, leaving the two slots to
 * the commit slot code. Parsing stops at the first format field that is wrong, before any flag or
 * slot is read. The static assertions tie this header's sizes to those the io, crypto and page
 * code use, so a change on one side alone fails to build.
 */
#include "keldorn-txn/file_header.h"

#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-io/page_io.h"
#include "keldorn-page/page.h"

namespace keldorn::txn {

static_assert(kFileHeaderSize == io::kFileHeaderSize);
static_assert(kHeaderPageSlotSize == io::kPageSlotSize);
static_assert(kHeaderPageSlotSize == crypto::kPageSlotSize);
static_assert(kHeaderPageBodySize == page::PAGE_BODY_SIZE);
// The second slot starts at 32 + 240 = 272 and ends at 512, so the slots fill the header to its
// last byte.
static_assert(commit_slot_offset(1) + kCommitSlotSize == kFileHeaderSize);

namespace {

using base::load_le;
using base::store_le;

constexpr std::size_t kMagic = 0;
constexpr std::size_t kVersion = 4;
constexpr std::size_t kPageSlotSize = 8;
constexpr std::size_t kPageBodySize = 12;
constexpr std::size_t kFixedA = 16;
constexpr std::size_t kFixedB = 18;
constexpr std::size_t kFileId = 24;

}  // namespace

StorageResult<FileHeader> parse_file_header(std::span<const std::uint8_t, kFileHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  FileHeader h;
  h.magic = base::load_le<std::uint32_t>(p + kMagic);
  // Tested before the version, so a file of another kind is reported as such and not as an
  // unsupported version.
  if (h.magic != kFileMagic) {
    return std::unexpected(StorageError::invalid_magic(kFileMagic, h.magic));
  }
  h.version = base::load_le<std::uint32_t>(p + kVersion);
  if (h.version != kFormatVersion) {
    return std::unexpected(StorageError::unsupported_version(h.version));
  }
  h.page_slot_size = base::load_le<std::uint32_t>(p + kPageSlotSize);
  h.page_body_size = base::load_le<std::uint32_t>(p + kPageBodySize);
  h.fixed_a = base::load_le<std::uint16_t>(p + kFixedA);
  h.fixed_b = base::load_le<std::uint16_t>(p + kFixedB);
  if (h.page_slot_size != kHeaderPageSlotSize || h.page_body_size != kHeaderPageBodySize ||
      h.fixed_a != 1 || h.fixed_b != 1) {
    return std::unexpected(StorageError::database_corrupted());
  }
  // Flags and policy are kept as whole bytes, so bits this code gives no meaning to survive a
  // parse and a serialize.
  h.commit_flags = p[kCommitFlagsOffset];
  h.slot_policy = p[kSlotPolicyOffset];
  h.file_id = base::load_le<std::uint64_t>(p + kFileId);
  for (unsigned i = 0; i < 2; ++i) {
    h.slots[i] = parse_commit_slot(bytes.subspan(commit_slot_offset(i)).first<kCommitSlotSize>());
  }
  return h;
}

FileHeaderBytes serialize_file_header(const FileHeader& header) {
  // Bytes 22 and 23 belong to no field and stay zero from this fill.
  FileHeaderBytes bytes{};
  std::uint8_t* p = bytes.data();
  base::store_le(p + kMagic, header.magic);
  base::store_le(p + kVersion, header.version);
  base::store_le(p + kPageSlotSize, header.page_slot_size);
  base::store_le(p + kPageBodySize, header.page_body_size);
  base::store_le(p + kFixedA, header.fixed_a);
  base::store_le(p + kFixedB, header.fixed_b);
  p[kCommitFlagsOffset] = header.commit_flags;
  p[kSlotPolicyOffset] = header.slot_policy;
  base::store_le(p + kFileId, header.file_id);
  for (unsigned i = 0; i < 2; ++i) {
    // Each slot's checksum is computed anew here, so the bytes written can differ from those
    // parsed if the stored checksum was wrong.
    CommitSlotBytes slot = serialize_commit_slot(header.slots[i]);
    std::memcpy(p + commit_slot_offset(i), slot.data(), slot.size());
  }
  return bytes;
}

}  // namespace keldorn::txn
