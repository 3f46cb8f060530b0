// The reading side of a loaded key-slot store. It keeps one read-only handle of the
// store file between reads and checks before each use that the file still has the
// store's name, so a file erased or renamed over since the last read is opened again
// by its path, as a handle opened for each read would have found it. The slot MAC is
// keyed once for the reader's life. Both copies of a slot come from one read, and the
// covered bytes (kKeySlotCoveredSize) of both copies of the last slot verified are kept
// with their winner (wiped when replaced or when the reader goes): a read that finds
// exactly those bytes again takes that winner without checking a MAC, and a read that
// finds any of them changed is verified afresh. The padding past them decides nothing,
// so it is neither compared nor kept.
// It has no lock: its store's mutex is held around every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn/key_slot_format.h"
#include "platform/file.h"

namespace keldorn {

class KeySlotReader {
 public:
  KeySlotReader(KeySlotStoreKind kind, std::string path, std::span<const std::uint8_t> mac_key);

  const KeySlotMac& mac() const { return mac_; }

  // Keeps a handle the caller has just opened of the store file.
  void adopt(platform::File file) { file_.emplace(std::move(file)); }
  // The kept handle, opened again first when its file no longer has the store's name.
  StorageResult<const platform::File*> file();

  // The winner of `slot`, which the caller has checked is counted, read through the
  // handle file() gave; a short file is Io.
  StorageResult<SlotRecord> read_slot(const platform::File& file, std::uint32_t slot);

 private:
  struct Verified {
    std::uint32_t slot = 0;
    std::array<std::uint8_t, 2 * kKeySlotCoveredSize> covered{};
    SlotRecord winner{};
  };
  struct WipeVerified {
    void operator()(Verified* verified) const;
  };

  KeySlotStoreKind kind_;
  std::string path_;
  KeySlotMac mac_;
  std::optional<platform::File> file_;
  // Empty until the first slot is verified.
  std::unique_ptr<Verified, WipeVerified> verified_;
};

}  // namespace keldorn
