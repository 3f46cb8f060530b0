// The file header: its format checks in order, and a faithful round trip.

#include "keldorn-txn/file_header.h"

#include <gtest/gtest.h>

#include "keldorn-base/bytes.h"

namespace keldorn::txn {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace file_header_test {

using base::store_le;

// Sealing and verifying must use the same key: the round trip checks slot 0's MAC with it again
// after parsing.
constexpr std::array<std::uint8_t, 32> kMacKey = {7};

// Gives both slots different contents, so that a mix-up of the two shows after parsing: slot 0 has
// one table and transaction 5, slot 1 seven tables and transaction 6. Each slot is sealed last,
// because its checksum and MAC are computed from the fields set before.
FileHeader sample_header() {
  FileHeader h;
  h.commit_flags = kActiveSlotBit | kCommitInProgressBit;
  h.slot_policy = kRequireAuthenticatedBit;
  // Eight different bytes make the byte order visible: little-endian storage puts 0x08 first, at
  // offset 24.
  h.file_id = 0x0102030405060708;
  h.slots[0].txn_id = 5;
  h.slots[0].merkle_state = MerkleState::On;
  h.slots[0].tables.push_back({.entry_count = 3, .name_hash = 77, .root_page = 4, .root_depth = 1});
  seal_commit_slot(h.slots[0], kMacKey);
  h.slots[1].txn_id = 6;
  h.slots[1].high_water = 10;
  for (std::uint32_t i = 0; i < 7; ++i) h.slots[1].tables.push_back({.name_hash = i});
  seal_commit_slot(h.slots[1], kMacKey);
  return h;
}

TEST(FileHeaderTest, RoundTripsEveryField) {
  FileHeader h = sample_header();
  FileHeaderBytes bytes = serialize_file_header(h);
  auto parsed = parse_file_header(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(*parsed, h);
  EXPECT_EQ(parsed->active_index(), 1u);
  EXPECT_TRUE(parsed->commit_in_progress());
  EXPECT_TRUE(parsed->requires_authenticated_slots());
  EXPECT_EQ(parsed->slots[0].status, SlotStatus::Authenticated);
  EXPECT_EQ(parsed->slots[1].status, SlotStatus::Legacy);
  EXPECT_TRUE(verify_commit_slot_mac(parsed->slots[0], kMacKey));
  // Fixed layout: little-endian magic first, reserved bytes zero, slots at 32 and 272.
  EXPECT_EQ(bytes[0], 0x37);
  // The last byte of the magic 0x6B5E0A37, whose lowest byte 0x37 comes first.
  EXPECT_EQ(bytes[3], 0x6B);
  EXPECT_EQ(bytes[22], 0);
  EXPECT_EQ(bytes[23], 0);
  EXPECT_EQ(bytes[24], 0x08);
  // A slot begins with its transaction id, so its first byte is the low byte of 5 here and of 6 in
  // the other slot.
  EXPECT_EQ(bytes[commit_slot_offset(0)], 5);
  EXPECT_EQ(bytes[commit_slot_offset(1)], 6);
}

TEST(FileHeaderTest, FormatFieldsAreCheckedInOrder) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    int width;
    StorageErrorKind kind;
    const char* message;
  };
  // A sound header holds 8208 at offset 8 and 8160 at offset 12, so 8192 is wrong for both.
  const Case cases[] = {
      {"zero magic", 0, 0, 4, StorageErrorKind::InvalidMagic,
       "invalid magic number: expected 0x6B5E0A37, found 0x00000000"},
      {"other magic", 0, 0x12AB34CD, 4, StorageErrorKind::InvalidMagic,
       "invalid magic number: expected 0x6B5E0A37, found 0x12AB34CD"},
      {"version 2", 4, 2, 4, StorageErrorKind::UnsupportedVersion, "unsupported format version: 2"},
      {"version 0", 4, 0, 4, StorageErrorKind::UnsupportedVersion, "unsupported format version: 0"},
      {"slot stride", 8, 8192, 4, StorageErrorKind::DatabaseCorrupted,
       "database file is corrupted"},
      {"body size", 12, 8192, 4, StorageErrorKind::DatabaseCorrupted, "database file is corrupted"},
      {"fixed field 16", 16, 2, 2, StorageErrorKind::DatabaseCorrupted,
       "database file is corrupted"},
      {"fixed field 18", 18, 0, 2, StorageErrorKind::DatabaseCorrupted,
       "database file is corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileHeaderBytes bytes = serialize_file_header(sample_header());
    // The fields at 16 and 18 are two bytes wide; a four-byte write at 16 would also overwrite the
    // one at 18.
    if (c.width == 4) {
      base::store_le<std::uint32_t>(bytes.data() + c.offset, c.value);
    } else {
      base::store_le<std::uint16_t>(bytes.data() + c.offset, static_cast<std::uint16_t>(c.value));
    }
    // A later field broken too must not change which error comes first.
    base::store_le<std::uint16_t>(bytes.data() + 18, 9);
    // The line above has just replaced this case's own value with 9, so it is put back.
    if (c.offset == 18) base::store_le<std::uint16_t>(bytes.data() + 18, 0);
    auto r = parse_file_header(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Parsing fails on the format fields, not on a slot's state: a slot with an impossible table count
// is marked Malformed, and a checksum mismatch is left for slot_checksum_ok to find.
TEST(FileHeaderTest, BrokenSlotsAndUnknownFlagsAreNotHeaderErrors) {
  FileHeaderBytes bytes = serialize_file_header(sample_header());
  // Bit 0 of 0xFE is clear, so the active index becomes 0, where the sample header had 1; the
  // unknown upper bits do not disturb it.
  bytes[20] = 0xFE;
  bytes[21] = 0xFF;
  bytes[22] = 0x55;
  base::store_le<std::uint16_t>(bytes.data() + commit_slot_offset(0) + 112, 40);  // table count
  bytes[commit_slot_offset(1)] ^= 1;                                              // checksum
  auto r = parse_file_header(bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->active_index(), 0u);
  EXPECT_EQ(r->slots[0].status, SlotStatus::Malformed);
  EXPECT_FALSE(slot_checksum_ok(r->slots[1]));
}

}  // namespace file_header_test
}  // namespace
}  // namespace keldorn::txn
