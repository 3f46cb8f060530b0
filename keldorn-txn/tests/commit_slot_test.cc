// Commit slots: parsing by table count and tag, serialization per form, sealing, MAC
// and checksum coverage, and named-table lookups.

#include "keldorn-txn/commit_slot.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>

#include "keldorn-base/bytes.h"

namespace keldorn::txn {
namespace {

using base::load_le;
using base::store_le;

// The two keys differ, so a MAC made under this one must fail to verify under kOtherKey.
constexpr std::array<std::uint8_t, 32> kMacKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                  12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                  23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 32> kOtherKey = {99};

// Each index gives a distinct count, hash and root page, so an entry read from the wrong place
// shows up in a comparison.
NamedTableEntry table(std::uint32_t i) {
  return {.entry_count = 1000 + i, .name_hash = 0x100 + i, .root_page = 10 + i, .root_depth = 2};
}

// The status, checksum and slot MAC keep their defaults. The default status is Legacy, so a test
// that needs another form sets it or calls seal_commit_slot.
CommitSlot sample_slot(std::size_t tables) {
  CommitSlot s;
  s.txn_id = 42;
  s.root_page = 7;
  s.root_depth = 3;
  s.merkle_state = MerkleState::On;
  s.entry_count = 12345;
  s.catalog_root = 9;
  s.high_water_copy = 77;
  s.high_water = 77;
  s.pending_free_head = 66;
  s.mac_domain = 0xABCD;
  for (std::size_t i = 0; i < s.key_check.size(); ++i) s.key_check[i] = static_cast<uint8_t>(i);
  for (std::size_t i = 0; i < s.merkle_digest.size(); ++i) s.merkle_digest[i] = 0xD0 + i % 16;
  for (std::uint32_t i = 0; i < tables; ++i) s.tables.push_back(table(i));
  return s;
}

CommitSlot reparse(const CommitSlotBytes& bytes) {
  return parse_commit_slot(bytes);
}

// With up to six entries the tag decides the form. A seventh entry occupies the tag's bytes, so a
// count of 7 is Legacy whatever they hold. A larger count is Malformed, and six entries are still
// read.
TEST(CommitSlotParseTest, StatusFollowsCountAndTag) {
  struct Case {
    std::uint16_t count;
    std::uint16_t tag;
    SlotStatus status;
    std::size_t tables_read;
  };
  const Case cases[] = {
      {0, 0, SlotStatus::Legacy, 0},
      {6, 0, SlotStatus::Legacy, 6},
      {0, kSlotTag, SlotStatus::Authenticated, 0},
      {6, kSlotTag, SlotStatus::Authenticated, 6},
      {3, 0x1234, SlotStatus::Malformed, 3},
      {7, 0, SlotStatus::Legacy, 7},
      {7, kSlotTag, SlotStatus::Legacy, 7},  // the tag bytes are the seventh entry
      {7, 0x1234, SlotStatus::Legacy, 7},
      {8, 0, SlotStatus::Malformed, 6},
      {0xFFFF, kSlotTag, SlotStatus::Malformed, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " tag " << c.tag);
    CommitSlotBytes bytes{};
    // Entry i starts at 114 + 18 * i, so the seventh starts at 222, on the tag. This loop must run
    // before the tag is stored, or the hash 0x106 would overwrite it.
    for (std::size_t i = 0; i < 7; ++i) {
      base::store_le<std::uint32_t>(bytes.data() + 114 + 18 * i, 0x100 + i);
    }
    base::store_le(bytes.data() + 112, c.count);
    base::store_le(bytes.data() + 222, c.tag);
    // Bytes 224 to 239 are filled in each case, so the check below also shows that a slot that is
    // not Authenticated is parsed with a zero MAC although the bytes are there.
    std::memset(bytes.data() + 224, 0x5C, 16);
    CommitSlot s = parse_commit_slot(bytes);
    EXPECT_EQ(s.status, c.status);
    ASSERT_EQ(s.tables.size(), c.tables_read);
    // The seventh entry's hash shares its bytes with the tag.
    for (std::size_t i = 0; i < std::min<std::size_t>(c.tables_read, 6); ++i) {
      EXPECT_EQ(s.tables[i].name_hash, 0x100 + i);
    }
    SlotMac expected_mac{};
    if (c.status == SlotStatus::Authenticated) expected_mac.fill(0x5C);
    EXPECT_EQ(s.slot_mac, expected_mac);
  }
}

TEST(CommitSlotParseTest, MerkleStateAndFieldsAreReadAsStored) {
  const std::pair<std::uint16_t, MerkleState> states[] = {{0, MerkleState::Off},
                                                          {1, MerkleState::On},
                                                          {2, MerkleState::Invalid},
                                                          {0xFFFF, MerkleState::Invalid}};
  for (auto [raw, state] : states) {
    CommitSlotBytes bytes = serialize_commit_slot(sample_slot(0));
    // The state is patched after serialization, which leaves the stored checksum out of date.
    // Parsing still succeeds because it does not judge the checksum; slot_checksum_ok does that
    // separately.
    base::store_le(bytes.data() + 14, raw);
    EXPECT_EQ(parse_commit_slot(bytes).merkle_state, state) << raw;
  }
  CommitSlot s = sample_slot(2);
  s.status = SlotStatus::Authenticated;
  // The Authenticated form keeps the stale bit through a round trip, while the Legacy form would
  // drop it and make the comparison below fail.
  s.tables[1].entry_count |= kStaleEntryBit;
  s.slot_mac.fill(0x33);
  CommitSlotBytes bytes = serialize_commit_slot(s);
  CommitSlot back = reparse(bytes);
  // The serializer writes a checksum it computes itself and does not update s, so s takes the
  // stored value before it is compared with the parsed slot.
  s.checksum = base::load_le<std::uint64_t>(bytes.data() + 76);
  EXPECT_EQ(back, s);
  EXPECT_EQ(serialize_commit_slot(back), bytes);
}

// A slot with too many tables is cut to what its form can hold: six entries for Authenticated and
// Malformed, seven for Legacy. Given 9 tables, a Legacy slot stores a count of 7 and a Malformed
// one a count of 6.
TEST(CommitSlotSerializeTest, EachFormWritesItsEntriesAndTag) {
  struct Case {
    SlotStatus status;
    std::size_t tables;
    std::uint16_t written;
    bool tagged;
    bool keeps_stale;
  };
  const Case cases[] = {
      {SlotStatus::Authenticated, 6, 6, true, true}, {SlotStatus::Authenticated, 8, 6, true, true},
      {SlotStatus::Legacy, 6, 6, false, false},      {SlotStatus::Legacy, 9, 7, false, false},
      {SlotStatus::Malformed, 9, 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.status) << "/" << c.tables);
    CommitSlot s = sample_slot(c.tables);
    for (auto& t : s.tables) t.entry_count |= kStaleEntryBit;
    s.status = c.status;
    s.slot_mac.fill(0x77);
    CommitSlotBytes bytes = serialize_commit_slot(s);
    EXPECT_EQ(base::load_le<std::uint16_t>(bytes.data() + 112), c.written);
    for (std::size_t i = 0; i < c.written; ++i) {
      // An entry's count follows its four-byte hash, hence the + 4. Dropping the stale bit must
      // leave the rest of the count as it was.
      std::uint64_t count = base::load_le<std::uint64_t>(bytes.data() + 114 + 18 * i + 4);
      EXPECT_EQ((count & kStaleEntryBit) != 0, c.keeps_stale) << i;
      EXPECT_EQ(count & ~kStaleEntryBit, 1000 + i);
    }
    if (c.tagged) {
      EXPECT_EQ(base::load_le<std::uint16_t>(bytes.data() + 222), kSlotTag);
      EXPECT_EQ(bytes[224], 0x77);
    } else if (c.written < 7) {
      for (std::size_t i = 114 + 18 * c.written; i < 240; ++i) EXPECT_EQ(bytes[i], 0) << i;
    }
    EXPECT_TRUE(slot_checksum_ok(reparse(bytes)));
  }
}

// The raw value of an invalid state is not kept: a stored 2 parses as Invalid and would be written
// back as 0xFFFF.
TEST(CommitSlotSerializeTest, InvalidMerkleStateIsWrittenAsAllOnes) {
  CommitSlot s = sample_slot(0);
  s.merkle_state = MerkleState::Invalid;
  EXPECT_EQ(base::load_le<std::uint16_t>(serialize_commit_slot(s).data() + 14), 0xFFFF);
}

TEST(CommitSlotSealTest, SixTablesAuthenticateAndSevenFallBackToLegacy) {
  for (std::size_t tables : {0u, 1u, 6u}) {
    CommitSlot s = sample_slot(tables);
    seal_commit_slot(s, kMacKey);
    EXPECT_EQ(s.status, SlotStatus::Authenticated) << tables;
    EXPECT_NE(s.slot_mac, SlotMac{});
    EXPECT_TRUE(slot_checksum_ok(s));
    CommitSlot back = reparse(serialize_commit_slot(s));
    // Equality includes the checksum and the MAC, so sealing must leave in s the same values that
    // serialization stores.
    EXPECT_EQ(back, s);
    EXPECT_TRUE(verify_commit_slot_mac(back, kMacKey));
    EXPECT_FALSE(verify_commit_slot_mac(back, kOtherKey));
  }
  for (std::size_t tables : {7u, 8u}) {
    CommitSlot s = sample_slot(tables);
    // A leftover MAC and stale bits are set first to show that neither survives the fall back to
    // Legacy.
    s.slot_mac.fill(0x11);
    for (auto& t : s.tables) t.entry_count |= kStaleEntryBit;
    seal_commit_slot(s, kMacKey);
    EXPECT_EQ(s.status, SlotStatus::Legacy) << tables;
    EXPECT_EQ(s.slot_mac, SlotMac{});
    CommitSlot back = reparse(serialize_commit_slot(s));
    EXPECT_EQ(back.status, SlotStatus::Legacy);
    // With 8 tables the last one is not stored, since the Legacy form has room for seven.
    ASSERT_EQ(back.tables.size(), 7u);
    for (const auto& t : back.tables) EXPECT_EQ(t.entry_count & kStaleEntryBit, 0u);
    EXPECT_TRUE(slot_checksum_ok(back));
    EXPECT_TRUE(verify_commit_slot_mac(back, kOtherKey));  // nothing to check
  }
}

TEST(CommitSlotVerifyTest, MalformedAndInvalidMerkleNeverVerify) {
  CommitSlot s = sample_slot(1);
  seal_commit_slot(s, kMacKey);
  // The MAC is still the one from sealing, but an Invalid state is refused anyway. The same holds
  // for a Legacy slot, which otherwise passes without a MAC check.
  CommitSlot invalid = s;
  invalid.merkle_state = MerkleState::Invalid;
  EXPECT_FALSE(verify_commit_slot_mac(invalid, kMacKey));
  CommitSlot legacy_invalid = sample_slot(0);
  legacy_invalid.merkle_state = MerkleState::Invalid;
  EXPECT_FALSE(verify_commit_slot_mac(legacy_invalid, kMacKey));
  CommitSlot malformed = s;
  malformed.status = SlotStatus::Malformed;
  EXPECT_FALSE(verify_commit_slot_mac(malformed, kMacKey));
  EXPECT_TRUE(verify_commit_slot_mac(sample_slot(3), kMacKey));  // legacy
}

// Flips one byte of a serialized slot and reports what the checks then say.
struct Tamper {
  std::size_t offset;
  bool checksum_ok;
  bool mac_ok;
};

// The checksum covers the bytes before offset 76, and the MAC check covers the parsed contents.
// With two tables the entries end at 114 + 36 = 150, so a flip there is lost in parsing and both
// checks still pass.
TEST(CommitSlotCoverageTest, AuthenticatedSlotByteCoverage) {
  CommitSlot s = sample_slot(2);
  seal_commit_slot(s, kMacKey);
  const CommitSlotBytes sealed = serialize_commit_slot(s);
  const Tamper cases[] = {
      {0, false, false},   // txn id: checksum and MAC
      {14, false, false},  // merkle state (1 -> 0: still a valid state)
      {44, false, false},  // key check
      {75, false, false},  // last byte under the checksum
      {76, false, true},   // the stored checksum: the MAC is over the recomputed one
      {84, true, false},   // merkle digest
      {111, true, false},  // last digest byte
      {114, true, false},  // first entry
      {150, true, true},   // padding after the entries: not part of the parsed slot
      {223, true, false},  // the tag (now unknown: malformed)
      {224, true, false},  // the MAC field
      {239, true, false},  // last MAC byte
  };
  for (const Tamper& c : cases) {
    SCOPED_TRACE(c.offset);
    CommitSlotBytes bytes = sealed;
    // At offset 14 the mask 0x01 turns On into Off, so the MAC itself has to catch the change. The
    // mask 0x40 would give 0x41, an Invalid state, which is refused whatever the MAC says.
    bytes[c.offset] ^= (c.offset == 14 ? 0x01 : 0x40);
    CommitSlot t = parse_commit_slot(bytes);
    EXPECT_EQ(slot_checksum_ok(t), c.checksum_ok);
    EXPECT_EQ(verify_commit_slot_mac(t, kMacKey), c.mac_ok);
  }
}

TEST(CommitSlotCoverageTest, LegacySlotChecksOnlyItsFixedPart) {
  const CommitSlotBytes clean = serialize_commit_slot(sample_slot(7));
  // These offsets lie in the digest and the entries, past the checksum's range. The count at 112
  // is left alone because flipping it would change the form: 7 ^ 8 = 15, which is Malformed.
  for (std::size_t offset : {84u, 100u, 114u, 200u, 222u, 239u}) {
    CommitSlotBytes bytes = clean;
    bytes[offset] ^= 0x08;
    CommitSlot t = parse_commit_slot(bytes);
    EXPECT_EQ(t.status, SlotStatus::Legacy) << offset;
    EXPECT_TRUE(slot_checksum_ok(t)) << offset;
    EXPECT_TRUE(verify_commit_slot_mac(t, kMacKey)) << offset;
  }
  for (std::size_t offset : {0u, 30u, 75u}) {
    CommitSlotBytes bytes = clean;
    bytes[offset] ^= 0x08;
    EXPECT_FALSE(slot_checksum_ok(parse_commit_slot(bytes))) << offset;
  }
}

// compute_slot_mac works on the raw bytes, so padding at offset 150 counts here, unlike in
// verify_commit_slot_mac, which starts from a parsed slot.
TEST(CommitSlotMacTest, MacCoversTagEntriesAndDigestButNotTheMacField) {
  CommitSlot s = sample_slot(2);
  // Without this status the serializer would leave the tag bytes zero, and the MAC would be taken
  // over an untagged slot.
  s.status = SlotStatus::Authenticated;
  const CommitSlotBytes base = serialize_commit_slot(s);
  const SlotMac mac = compute_slot_mac(kMacKey, base);
  for (std::size_t offset : {0u, 84u, 114u, 150u, 222u, 223u}) {
    CommitSlotBytes bytes = base;
    bytes[offset] ^= 1;
    EXPECT_NE(compute_slot_mac(kMacKey, bytes), mac) << offset;
  }
  // The 16 bytes that hold the MAC are left out of its input; otherwise storing the MAC would
  // change the value to be verified.
  for (std::size_t offset : {224u, 231u, 239u}) {
    CommitSlotBytes bytes = base;
    bytes[offset] ^= 1;
    EXPECT_EQ(compute_slot_mac(kMacKey, bytes), mac) << offset;
  }
  EXPECT_NE(compute_slot_mac(kOtherKey, base), mac);
}

TEST(NamedTableLookupTest, FindsTheFirstEntryWithTheNamesHash) {
  const std::uint32_t users = table_name_hash("users");
  const std::uint32_t notes = table_name_hash("notes");
  // Lookups compare hashes, so if these two collided, a search for "notes" would stop at the first
  // "users" entry.
  ASSERT_NE(users, notes);
  // The second "users" entry must be ignored in favour of page 12, depth 2. The stale bit is
  // masked out of the count, giving 5, and does not hide the root.
  std::vector<NamedTableEntry> entries = {
      {.entry_count = 5 | kStaleEntryBit, .name_hash = users, .root_page = 12, .root_depth = 2},
      {.entry_count = 9, .name_hash = notes, .root_page = 0, .root_depth = 0},
      {.entry_count = 1, .name_hash = users, .root_page = 99, .root_depth = 1},
  };
  EXPECT_EQ(named_table_root(entries, "users"), (TableRoot{12, 2}));
  EXPECT_EQ(named_table_entry_count(entries, "users"), 5u);
  EXPECT_EQ(named_table_root(entries, "notes"), std::nullopt);  // records no root
  EXPECT_EQ(named_table_entry_count(entries, "notes"), 9u);
  EXPECT_EQ(named_table_root(entries, "missing"), std::nullopt);
  EXPECT_EQ(named_table_entry_count(entries, "missing"), std::nullopt);
  EXPECT_EQ(named_table_root({}, "users"), std::nullopt);
}

// Tables are found by this hash, so a change to the function, the seed or the half that is kept
// would make tables in existing files impossible to find. The names include an empty one and one
// past 32 bytes, where XXH64 switches to its block loop.
TEST(NamedTableLookupTest, HashIsTheLowHalfOfSeededXxh64) {
  for (std::string_view name : {"", "users", "a much longer table name than most, past 32 bytes"}) {
    EXPECT_EQ(table_name_hash(name),
              static_cast<std::uint32_t>(XXH64(name.data(), name.size(), 0x7461626C)))
        << name;
  }
}

}  // namespace
}  // namespace keldorn::txn
