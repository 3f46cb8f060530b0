/*
 * Builds and checks the 512-byte blocks of a key-slot store: its header and its slots, each held
 * as two copies sealed with an HMAC tag. Encoders fill a zeroed block and seal it last; decoders
 * return the fields only if the tag verifies. The select functions then choose between two copies
 * by validity and generation. The slot functions come in pairs, where the overload taking a raw
 * key builds a KeySlotMac and forwards to the other; a caller handling many slots can keep one
 * KeySlotMac for all of them.
 */
#include "keldorn/key_slot_format.h"

#include <algorithm>
#include <cstring>

#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn {

namespace {

// The header fields end here: magic at 0, version at 4, file id at 8, slot count at 16 and
// generation at 20, which takes 8 bytes.
constexpr std::size_t kHeaderMacOffset = 28;
// A slot copy has its state at 0, owner id at 4, generation at 12 and wrapped key from 20 on, with
// the tag after them. The tag's 32 bytes bring the covered size to 92, which the assertion ties to
// the constant in the header.
constexpr std::size_t kSlotMacOffset = 60;
static_assert(kSlotMacOffset + crypto::kHmacSha256Size == kKeySlotCoveredSize);

// Writes the lowest byte first whatever the machine's own order, so store files can move between
// machines: 0x01020304 becomes 04 03 02 01.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The tag is computed over the bytes before mac_offset, so sealing must be the last step; a field
// changed afterwards would make the block fail verification.
void seal_block(const KeySlotMac& mac, KeySlotBlock& block, std::size_t mac_offset) {
  auto tag = mac.tag(std::span<const std::uint8_t>(block.data(), mac_offset));
  std::memcpy(block.data() + mac_offset, tag.data(), tag.size());
}

void seal_block(std::span<const std::uint8_t> mac_key, KeySlotBlock& block,
                std::size_t mac_offset) {
  seal_block(KeySlotMac(mac_key), block, mac_offset);
}

bool block_mac_verifies(const KeySlotMac& mac, std::span<const std::uint8_t> block,
                        std::size_t mac_offset) {
  // The size is checked before the spans are cut, since first and subspan must not reach past the
  // block.
  if (block.size() != kKeySlotBlockSize) return false;
  auto tag = mac.tag(block.first(mac_offset));
  // A constant-time comparison does not reveal through its duration how many leading bytes of the
  // tag matched.
  return crypto::constant_time_equal(tag, block.subspan(mac_offset, crypto::kHmacSha256Size));
}

bool block_mac_verifies(std::span<const std::uint8_t> mac_key, std::span<const std::uint8_t> block,
                        std::size_t mac_offset) {
  return block_mac_verifies(KeySlotMac(mac_key), block, mac_offset);
}

// The generation a slot copy claims, before its MAC is checked.
std::uint64_t claimed_generation(std::span<const std::uint8_t> block) {
  // A block of the wrong size claims generation 0 and is not read; it later fails the MAC check on
  // its size.
  return block.size() == kKeySlotBlockSize ? get_u64(block.data() + 12) : 0;
}

}  // namespace

crypto::HmacTag KeySlotMac::tag(std::span<const std::uint8_t> data) const {
  return keyed_.tag(data);
}

// Each kind has its own number, so decode_header_copy refuses the header of one kind of store when
// asked for the other.
std::uint32_t key_slot_store_magic(KeySlotStoreKind kind) {
  return kind == KeySlotStoreKind::Atom ? 0x41544D53u : 0x52474E53u;
}

// Also the slot count of a new file: new_store_file_image starts an atom store with 256 slots and
// a region store with 64.
std::uint32_t key_slot_growth_block(KeySlotStoreKind kind) {
  return kind == KeySlotStoreKind::Atom ? 256u : 64u;
}

KeySlotBlock encode_header_copy(KeySlotStoreKind kind, std::span<const std::uint8_t> mac_key,
                                const KeySlotHeader& header) {
  KeySlotBlock block{};
  put_u32(block.data(), key_slot_store_magic(kind));
  put_u32(block.data() + 4, kKeySlotFormatVersion);
  put_u64(block.data() + 8, header.file_id);
  put_u32(block.data() + 16, header.slot_count);
  put_u64(block.data() + 20, header.generation);
  seal_block(mac_key, block, kHeaderMacOffset);
  return block;
}

std::optional<KeySlotHeader> decode_header_copy(KeySlotStoreKind kind,
                                                std::span<const std::uint8_t> mac_key,
                                                std::uint64_t file_id,
                                                std::span<const std::uint8_t> block) {
  if (block.size() != kKeySlotBlockSize) return std::nullopt;
  if (get_u32(block.data()) != key_slot_store_magic(kind)) return std::nullopt;
  if (get_u32(block.data() + 4) != kKeySlotFormatVersion) return std::nullopt;
  // Magic and version are compared first, which turns away a foreign block without computing a
  // MAC. The file id is compared after it, so a genuine header of another database is refused as
  // well.
  if (!block_mac_verifies(mac_key, block, kHeaderMacOffset)) return std::nullopt;
  KeySlotHeader header{.file_id = get_u64(block.data() + 8),
                       .slot_count = get_u32(block.data() + 16),
                       .generation = get_u64(block.data() + 20)};
  if (header.file_id != file_id) return std::nullopt;
  return header;
}

std::optional<KeySlotHeader> select_header_copy(KeySlotStoreKind kind,
                                                std::span<const std::uint8_t> mac_key,
                                                std::uint64_t file_id,
                                                std::span<const std::uint8_t> copy_a,
                                                std::span<const std::uint8_t> copy_b) {
  auto a = decode_header_copy(kind, mac_key, file_id, copy_a);
  auto b = decode_header_copy(kind, mac_key, file_id, copy_b);
  // The decoder is not told which position its block came from, so the second copy is marked here.
  if (b) b->copy = 1;
  // With generations 7 and 8 the copy with 8 wins; on a tie A does. If only one copy is valid it
  // is used whatever its generation, and if neither is, the result is empty.
  if (a && b) return b->generation > a->generation ? b : a;
  return a ? a : b;
}

// A blank copy has zeros in all its fields but still carries a valid tag, so an unused slot can be
// told from a damaged one.
KeySlotBlock encode_blank_copy(const KeySlotMac& mac) {
  KeySlotBlock block{};
  seal_block(mac, block, kSlotMacOffset);
  return block;
}

KeySlotBlock encode_blank_copy(std::span<const std::uint8_t> mac_key) {
  return encode_blank_copy(KeySlotMac(mac_key));
}

KeySlotBlock encode_live_copy(const KeySlotMac& mac, std::uint64_t owner_id,
                              std::uint64_t generation, std::span<const std::uint8_t> wrapped_key) {
  KeySlotBlock block{};
  put_u32(block.data(), static_cast<std::uint32_t>(SlotState::Live));
  put_u64(block.data() + 4, owner_id);
  put_u64(block.data() + 12, generation);
  // An empty span may hold a null pointer, which memcpy must not be given. The minimum keeps a
  // longer input from running past the key field; a shorter one leaves zeros behind it.
  if (!wrapped_key.empty()) {
    std::memcpy(block.data() + 20, wrapped_key.data(),
                std::min(wrapped_key.size(), kWrappedSlotKeySize));
  }
  seal_block(mac, block, kSlotMacOffset);
  return block;
}

KeySlotBlock encode_live_copy(std::span<const std::uint8_t> mac_key, std::uint64_t owner_id,
                              std::uint64_t generation, std::span<const std::uint8_t> wrapped_key) {
  return encode_live_copy(KeySlotMac(mac_key), owner_id, generation, wrapped_key);
}

// Owner id and wrapped key stay zero, so writing this block over a live copy replaces the key
// stored there. The generation has to exceed the live one for the tombstone to win in
// select_slot_copy.
KeySlotBlock encode_tombstone_copy(const KeySlotMac& mac, std::uint64_t generation) {
  KeySlotBlock block{};
  put_u32(block.data(), static_cast<std::uint32_t>(SlotState::Tombstoned));
  put_u64(block.data() + 12, generation);
  seal_block(mac, block, kSlotMacOffset);
  return block;
}

KeySlotBlock encode_tombstone_copy(std::span<const std::uint8_t> mac_key,
                                   std::uint64_t generation) {
  return encode_tombstone_copy(KeySlotMac(mac_key), generation);
}

std::optional<SlotRecord> decode_slot_copy(const KeySlotMac& mac,
                                           std::span<const std::uint8_t> block) {
  if (!block_mac_verifies(mac, block, kSlotMacOffset)) return std::nullopt;
  std::uint32_t state = get_u32(block.data());
  // The range is checked before the cast so that a SlotRecord never carries a state above
  // Tombstoned, even from a block whose tag verifies.
  if (state > static_cast<std::uint32_t>(SlotState::Tombstoned)) return std::nullopt;
  SlotRecord record;
  record.state = static_cast<SlotState>(state);
  record.owner_id = get_u64(block.data() + 4);
  record.generation = get_u64(block.data() + 12);
  std::memcpy(record.wrapped_key.data(), block.data() + 20, kWrappedSlotKeySize);
  return record;
}

std::optional<SlotRecord> decode_slot_copy(std::span<const std::uint8_t> mac_key,
                                           std::span<const std::uint8_t> block) {
  return decode_slot_copy(KeySlotMac(mac_key), block);
}

// Judges one copy alone, so a caller can check both copies of a slot separately. False can mean a
// failed tag as well as a slot in another state.
bool is_valid_tombstone(const KeySlotMac& mac, std::span<const std::uint8_t> block) {
  auto record = decode_slot_copy(mac, block);
  return record && record->is_tombstone();
}

bool is_valid_tombstone(std::span<const std::uint8_t> mac_key,
                        std::span<const std::uint8_t> block) {
  return is_valid_tombstone(KeySlotMac(mac_key), block);
}

StorageResult<SlotRecord> select_slot_copy(KeySlotStoreKind kind, const KeySlotMac& mac,
                                           std::uint32_t slot, std::span<const std::uint8_t> copy_a,
                                           std::span<const std::uint8_t> copy_b) {
  // A valid copy claiming the larger generation (A on a tie) wins whatever the other
  // holds; an invalid one only hands the slot to the other.
  const bool b_first = claimed_generation(copy_b) > claimed_generation(copy_a);
  // The claimed generations only set the order of the attempts; a copy is returned only once its
  // tag verifies. If A claims 5 and B claims 6, B is tried first, and A is returned if B fails. A
  // valid first choice saves the second MAC.
  for (std::uint8_t copy : {std::uint8_t(b_first ? 1 : 0), std::uint8_t(b_first ? 0 : 1)}) {
    auto record = decode_slot_copy(mac, copy == 0 ? copy_a : copy_b);
    if (record) {
      record->copy = copy;
      return *record;
    }
  }
  // Both kinds of store report the same error; only the text differs.
  return std::unexpected(StorageError::region_store_corrupt(
      kind == KeySlotStoreKind::Atom ? fmt::format("atom slot {}: no valid copy", slot)
                                     : fmt::format("slot {} has no valid copy", slot)));
}

StorageResult<SlotRecord> select_slot_copy(KeySlotStoreKind kind,
                                           std::span<const std::uint8_t> mac_key,
                                           std::uint32_t slot, std::span<const std::uint8_t> copy_a,
                                           std::span<const std::uint8_t> copy_b) {
  return select_slot_copy(kind, KeySlotMac(mac_key), slot, copy_a, copy_b);
}

std::vector<std::uint8_t> new_store_file_image(KeySlotStoreKind kind,
                                               std::span<const std::uint8_t> mac_key,
                                               std::uint64_t file_id) {
  std::uint32_t count = key_slot_growth_block(kind);
  std::vector<std::uint8_t> image;
  image.reserve(store_file_length(count));
  // Both header copies are the same block with generation 1, so a new file reads as a tie and copy
  // A is used.
  auto header =
      encode_header_copy(kind, mac_key, {.file_id = file_id, .slot_count = count, .generation = 1});
  image.insert(image.end(), header.begin(), header.end());
  image.insert(image.end(), header.begin(), header.end());
  auto slots = blank_slots_image(mac_key, count);
  image.insert(image.end(), slots.begin(), slots.end());
  return image;
}

std::vector<std::uint8_t> blank_slots_image(std::span<const std::uint8_t> mac_key,
                                            std::uint32_t count) {
  // A blank copy holds no slot number, so one sealed block serves every position and the MAC is
  // computed once: 64 slots take 128 copies of it.
  auto blank = encode_blank_copy(mac_key);
  // The count is widened first so that the product is not computed in 32 bits.
  std::vector<std::uint8_t> image(kKeySlotSize * static_cast<std::size_t>(count));
  for (std::size_t at = 0; at < image.size(); at += kKeySlotBlockSize) {
    std::memcpy(image.data() + at, blank.data(), blank.size());
  }
  return image;
}

std::uint32_t effective_slot_count(std::uint32_t header_count, std::uint64_t file_length) {
  if (file_length < kKeySlotHeaderSize) return 0;
  // The header takes the room of one slot, hence the minus 1, which the check above keeps from
  // wrapping. With 1024-byte slots a file of 66000 bytes has 64 whole units, so 63 slots, even if
  // its header says 64.
  std::uint64_t fits = file_length / kKeySlotSize - 1;
  // Both are taken as 32-bit counts; a file too long for that cannot raise the count
  // past the header's anyway.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(header_count, fits));
}

}  // namespace keldorn
