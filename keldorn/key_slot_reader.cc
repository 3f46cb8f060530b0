/*
 * Serves single-slot reads in two steps: file() yields a handle that still matches the path, and
 * read_slot() reads both copies through it and settles the winner. That winner comes from the
 * verified_ entry while the covered bytes are unchanged, and from select_slot_copy otherwise. Both
 * steps modify the reader, so calls on one reader must not overlap.
 */
#include "keldorn/key_slot_reader.h"

#include <algorithm>
#include <cstring>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn/key_slot_file.h"
#include "platform/path_kind.h"

namespace keldorn {

void KeySlotReader::WipeVerified::operator()(Verified* verified) const {
  // The entry holds wrapped keys twice, in the raw bytes and in the decoded winner, so the memory
  // is cleared before it is released.
  crypto::secure_wipe(verified, sizeof(Verified));
  delete verified;
}

KeySlotReader::KeySlotReader(KeySlotStoreKind kind, std::string path,
                             std::span<const std::uint8_t> mac_key)
    : kind_(kind), path_(std::move(path)), mac_(mac_key) {}

StorageResult<const platform::File*> KeySlotReader::file() {
  if (file_) {
    auto named = platform::file_has_name(*file_, path_);
    if (!named) return std::unexpected(io_error(named.error()));
    if (*named) return &*file_;
    // Dropping the old handle first means a failed open leaves none behind, and the next call
    // tries the path again.
    file_.reset();
  }
  auto opened = open_store_read_only(path_);
  if (!opened) return std::unexpected(std::move(opened.error()));
  file_.emplace(std::move(*opened));
  return &*file_;
}

StorageResult<SlotRecord> KeySlotReader::read_slot(const platform::File& file, std::uint32_t slot) {
  std::array<std::uint8_t, kKeySlotSize> copies;
  const std::span<std::uint8_t> a = std::span(copies).first(kKeySlotCoveredSize);
  const std::span<std::uint8_t> b =
      std::span(copies).subspan(kKeySlotBlockSize, kKeySlotCoveredSize);
  // Only the covered bytes can hold a key; the padding is left as read.
  struct Wipe {
    std::span<std::uint8_t> a, b;
    ~Wipe() {
      crypto::secure_wipe(a);
      crypto::secure_wipe(b);
    }
  } wipe{a, b};
  if (auto read = file.read_exact_at(slot_offset(slot), copies); !read) {
    return std::unexpected(io_error(read.error()));
  }
  // The kept bytes are copy A's 92 at offsets 0 to 91, then copy B's 92 at 92 to 183.
  if (verified_ && verified_->slot == slot &&
      std::memcmp(verified_->covered.data(), a.data(), a.size()) == 0 &&
      std::memcmp(verified_->covered.data() + a.size(), b.data(), b.size()) == 0) {
    return verified_->winner;
  }
  const std::span<const std::uint8_t> both(copies);
  auto winner = select_slot_copy(kind_, mac_, slot, both.first(kKeySlotBlockSize),
                                 both.subspan(kKeySlotBlockSize));
  // A slot that fails leaves the earlier entry in place, which still matches only its own slot and
  // bytes.
  if (!winner) return winner;
  if (!verified_) verified_.reset(new Verified);
  verified_->slot = slot;
  std::memcpy(verified_->covered.data(), a.data(), a.size());
  std::memcpy(verified_->covered.data() + a.size(), b.data(), b.size());
  verified_->winner = *winner;
  return winner;
}

}  // namespace keldorn
