#include "keldorn/key_slot_reader.h"

#include <algorithm>
#include <cstring>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn/key_slot_file.h"
#include "platform/path_kind.h"

namespace keldorn {

KeySlotReader::VerifiedSlots::VerifiedSlots(VerifiedSlots&& other) noexcept
    : slots_(std::move(other.slots_)) {
  other.slots_.clear();
}

KeySlotReader::VerifiedSlots& KeySlotReader::VerifiedSlots::operator=(
    VerifiedSlots&& other) noexcept {
  if (this != &other) {
    wipe_all();
    slots_ = std::move(other.slots_);
    other.slots_.clear();
  }
  return *this;
}

KeySlotReader::VerifiedSlots::~VerifiedSlots() {
  wipe_all();
}

void KeySlotReader::VerifiedSlots::wipe_all() noexcept {
  for (auto& [slot, verified] : slots_) crypto::secure_wipe(&verified, sizeof(Verified));
  slots_.clear();
}

KeySlotReader::Verified* KeySlotReader::VerifiedSlots::find(std::uint32_t slot) {
  auto found = slots_.find(slot);
  return found != slots_.end() ? &found->second : nullptr;
}

KeySlotReader::Verified& KeySlotReader::VerifiedSlots::put(std::uint32_t slot) {
  Verified& verified = slots_[slot];
  crypto::secure_wipe(&verified, sizeof(Verified));
  return verified;
}

void KeySlotReader::VerifiedSlots::erase(std::uint32_t slot) {
  auto found = slots_.find(slot);
  if (found == slots_.end()) return;
  crypto::secure_wipe(&found->second, sizeof(Verified));
  slots_.erase(found);
}

KeySlotReader::KeySlotReader(KeySlotStoreKind kind, std::string path,
                             std::span<const std::uint8_t> mac_key)
    : kind_(kind), path_(std::move(path)), mac_(mac_key) {}

StorageResult<const platform::File*> KeySlotReader::file() {
  if (file_) {
    auto named = platform::file_has_name(*file_, path_);
    if (!named) return std::unexpected(io_error(named.error()));
    if (*named) return &*file_;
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
  const std::span<const std::uint8_t> both(copies);
  return winner_of(slot, both.first(kKeySlotBlockSize), both.subspan(kKeySlotBlockSize));
}

StorageResult<SlotRecord> KeySlotReader::winner_of(std::uint32_t slot,
                                                   std::span<const std::uint8_t> copy_a,
                                                   std::span<const std::uint8_t> copy_b) {
  const std::span<const std::uint8_t> a = copy_a.first(kKeySlotCoveredSize);
  const std::span<const std::uint8_t> b = copy_b.first(kKeySlotCoveredSize);
  if (Verified* verified = verified_.find(slot);
      verified != nullptr && std::memcmp(verified->covered.data(), a.data(), a.size()) == 0 &&
      std::memcmp(verified->covered.data() + a.size(), b.data(), b.size()) == 0) {
    return verified->winner;
  }
  auto winner = select_slot_copy(kind_, mac_, slot, copy_a, copy_b);
  if (!winner) {
    verified_.erase(slot);
    return winner;
  }
  Verified& verified = verified_.put(slot);
  std::memcpy(verified.covered.data(), a.data(), a.size());
  std::memcpy(verified.covered.data() + a.size(), b.data(), b.size());
  verified.winner = *winner;
  return winner;
}

void KeySlotReader::forget(std::uint32_t slot) {
  verified_.erase(slot);
}

}  // namespace keldorn
