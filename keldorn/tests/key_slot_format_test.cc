/*
 * Pins down the on-disk rules of the key-slot stores: how a header or slot is recovered from its
 * two copies, how large the files are, where they lie and how blocks are read and written.
 * Selection tests build copies with the encoders, damage or re-key some, and check which one wins.
 * A copy counts once its MAC verifies, and among valid copies the larger generation wins, with
 * copy A taking ties. The path and file tests use scratch directories and check that existing
 * files are neither adopted nor overwritten.
 */
#include "keldorn/key_slot_format.h"

#include <gtest/gtest.h>

#include <optional>

#include "keldorn/key_slot_file.h"
#include "keldorn/key_slot_paths.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

using testing::kFileId;
using testing::test_mac_key;

// Shared by the encoders and decoders in these tests; copies made under test_mac_key(99) stand for
// ones whose MAC must not verify.
const auto kKey = test_mac_key();

struct HeaderCase {
  const char* name;
  std::optional<std::uint64_t> gen_a;  // absent: copy A is damaged
  std::optional<std::uint64_t> gen_b;
  std::optional<std::uint32_t> winner_count;  // slot counts are 10 for A, 20 for B
};

TEST(KeySlotHeader, WinnerRule) {
  const HeaderCase cases[] = {
      {"equal generations take copy A", 3, 3, 10},
      {"larger generation in B wins", 3, 4, 20},
      {"larger generation in A wins", 5, 4, 10},
      {"only A valid", 3, std::nullopt, 10},
      {"only B valid", std::nullopt, 1, 20},
      {"neither valid", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy without a generation stays all zero, which must fail validation instead of reading as
    // a header with generation 0.
    KeySlotBlock a{}, b{};
    if (c.gen_a) a = encode_header_copy(KeySlotStoreKind::Atom, kKey, {kFileId, 10, *c.gen_a});
    if (c.gen_b) b = encode_header_copy(KeySlotStoreKind::Atom, kKey, {kFileId, 20, *c.gen_b});
    auto header = select_header_copy(KeySlotStoreKind::Atom, kKey, kFileId, a, b);
    // Checked before the fields are read, so the row with no valid copy must yield no header at
    // all.
    ASSERT_EQ(header.has_value(), c.winner_count.has_value());
    if (header) {
      EXPECT_EQ(header->slot_count, *c.winner_count);
      // The copy it came from: B is the one counting 20.
      EXPECT_EQ(header->copy, *c.winner_count == 20 ? 1 : 0);
    }
  }
}

// Each refusal changes one thing about a decode that has just succeeded, so the failure can be put
// down to that change.
TEST(KeySlotHeader, ValidityRequiresMagicVersionMacAndFileId) {
  auto good = encode_header_copy(KeySlotStoreKind::Region, kKey, {kFileId, 64, 1});
  EXPECT_TRUE(decode_header_copy(KeySlotStoreKind::Region, kKey, kFileId, good));

  auto other_key = test_mac_key(99);
  EXPECT_FALSE(decode_header_copy(KeySlotStoreKind::Region, other_key, kFileId, good));
  EXPECT_FALSE(decode_header_copy(KeySlotStoreKind::Region, kKey, kFileId + 1, good));
  // The atom store's magic is not the region store's.
  EXPECT_FALSE(decode_header_copy(KeySlotStoreKind::Atom, kKey, kFileId, good));
  // Keeps the first 16 bytes and zeroes the rest, as a write cut short might; an intact beginning
  // is not enough.
  auto torn = good;
  std::fill(torn.begin() + 16, torn.end(), 0);
  EXPECT_FALSE(decode_header_copy(KeySlotStoreKind::Region, kKey, kFileId, torn));
}

// One pair of slot copies and the copy expected to win. A zeroed copy differs from a blank one:
// the blank carries a valid MAC and generation 0, the zeroed one is invalid.
struct CopyCase {
  const char* name;
  std::optional<KeySlotBlock> a;  // absent: zeroed copy
  std::optional<KeySlotBlock> b;
  std::uint8_t winner_copy;
  std::uint64_t winner_generation;
};

TEST(KeySlotCopy, WinnerRule) {
  auto wrapped = testing::test_wrapped_key(1);
  auto live1 = encode_live_copy(kKey, 5, 1, wrapped);
  auto live2 = encode_live_copy(kKey, 5, 2, wrapped);
  auto tomb2 = encode_tombstone_copy(kKey, 2);
  auto blank = encode_blank_copy(kKey);
  auto torn = live2;
  std::fill(torn.begin() + 100, torn.end(), 0xEE);  // intact MAC region, torn tail is fine
  auto torn_head = live2;
  std::fill(torn_head.begin(), torn_head.begin() + 30, 0);  // a write that stopped early
  // A copy claiming a newer generation under a MAC that does not verify.
  auto forged = encode_live_copy(test_mac_key(99), 5, 9, wrapped);
  // In the last two rows the forged copy claims generation 9 against 1 and 2, so it would win if
  // generations were compared before the MAC was checked. Trying it in both positions also rules
  // out a check made on one copy alone. The blank copy loses to live1 because its generation 0 is
  // below 1.
  const CopyCase cases[] = {
      {"equal generations take copy A", live1, encode_live_copy(kKey, 6, 1, wrapped), 0, 1},
      {"larger generation in B wins", blank, live1, 1, 1},
      {"larger generation in A wins", tomb2, live1, 0, 2},
      {"zeroed sibling loses", std::nullopt, live1, 1, 1},
      {"zeroed B loses", live1, std::nullopt, 0, 1},
      {"torn newer copy loses to the older one", torn_head, live1, 1, 1},
      {"bytes past the MAC are not covered", torn, live1, 0, 2},
      {"forged newer generation in B loses", live1, forged, 0, 1},
      {"forged newer generation in A loses", forged, live2, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeySlotBlock a = c.a.value_or(KeySlotBlock{}), b = c.b.value_or(KeySlotBlock{});
    auto winner = select_slot_copy(KeySlotStoreKind::Atom, kKey, 3, a, b);
    ASSERT_TRUE(winner) << winner.error().message();
    EXPECT_EQ(winner->copy, c.winner_copy);
    EXPECT_EQ(winner->generation, c.winner_generation);
  }
}

// Encodes and decodes each of the three states. The tombstone encoder is given neither owner nor
// wrapped key, so both must read back as zero and nothing of the erased key stays in that copy.
TEST(KeySlotCopy, DecodesEveryForm) {
  auto wrapped = testing::test_wrapped_key(2);
  auto live = decode_slot_copy(kKey, encode_live_copy(kKey, 42, 9, wrapped));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->state, SlotState::Live);
  EXPECT_EQ(live->owner_id, 42u);
  EXPECT_EQ(live->generation, 9u);
  EXPECT_EQ(live->wrapped_key, wrapped);

  auto tomb = decode_slot_copy(kKey, encode_tombstone_copy(kKey, 10));
  ASSERT_TRUE(tomb);
  EXPECT_EQ(tomb->state, SlotState::Tombstoned);
  EXPECT_EQ(tomb->owner_id, 0u);
  EXPECT_EQ(tomb->wrapped_key, WrappedSlotKey{});

  // A blank copy is valid and has generation 0, which lets the first live write, at generation 1,
  // outrank it.
  auto blank = decode_slot_copy(kKey, encode_blank_copy(kKey));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->state, SlotState::Free);
  EXPECT_EQ(blank->generation, 0u);
}

TEST(KeySlotCopy, ValidMacWithUnknownStateIsInvalid) {
  for (std::uint32_t state : {3u, 4u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(state);
    // The MAC is valid here, so the refusal must come from the state value itself. In the
    // selection that follows, such a copy A is passed over and the live copy B wins.
    EXPECT_FALSE(decode_slot_copy(kKey, testing::raw_slot_copy(kKey, state, 1, 5)));
    auto winner =
        select_slot_copy(KeySlotStoreKind::Atom, kKey, 0, testing::raw_slot_copy(kKey, state, 1, 5),
                         encode_live_copy(kKey, 1, 1, testing::test_wrapped_key(0)));
    ASSERT_TRUE(winner);
    EXPECT_EQ(winner->copy, 1);
  }
}

// Two zeroed copies give an error, not a free slot, since treating the slot as free would hide the
// loss of a key. Both kinds share the message prefix; the wording after it tells them apart.
TEST(KeySlotCopy, NeitherCopyValidNamesTheStore) {
  KeySlotBlock zero{};
  auto atom = select_slot_copy(KeySlotStoreKind::Atom, kKey, 7, zero, zero);
  ASSERT_FALSE(atom);
  EXPECT_EQ(atom.error().message(), "region key store is corrupt: atom slot 7: no valid copy");
  auto region = select_slot_copy(KeySlotStoreKind::Region, kKey, 7, zero, zero);
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error().message(), "region key store is corrupt: slot 7 has no valid copy");
}

TEST(KeySlotFile, NewImagesHaveTheFixedSizes) {
  // 1024 header bytes plus 1024 per slot: 256 slots give 263168 bytes here, and 64 slots give
  // 66560 for the region store.
  EXPECT_EQ(new_store_file_image(KeySlotStoreKind::Atom, kKey, kFileId).size(), 263168u);
  EXPECT_EQ(new_store_file_image(KeySlotStoreKind::Region, kKey, kFileId).size(), 66560u);
}

// The result is the smaller of the header's count and the whole slots that fit after the 1024-byte
// header. With 66560 - 1024 bytes, 64512 remain, which is 63 slots.
TEST(KeySlotFile, EffectiveSlotCount) {
  struct Case {
    std::uint32_t header;
    std::uint64_t length;
    std::uint32_t expected;
  };
  // The 1023 row would wrap around if the header size were subtracted unchecked from the unsigned
  // length. The last row has room for 2^32 slots, which would become 0 if narrowed to 32 bits
  // before the smaller value was taken.
  const Case cases[] = {
      {64, 66560, 64},         // exact
      {64, 66560 + 700, 64},   // ends in the middle of a slot
      {64, 66560 + 2048, 64},  // longer than the header counts
      {64, 66560 - 1024, 63},  // header claims more than the file holds
      {64, 1024, 0},
      {64, 1023, 0},
      {0xFFFFFFFFu, 1024 + 1024ull * 0x1'0000'0000ull, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_slot_count(c.header, c.length), c.expected) << c.length;
  }
}

TEST(KeySlotPaths, ReplaceTheExtension) {
  struct Case {
    const char* database;
    const char* regions;
    const char* atoms;
  };
  // Just the last extension of the last path component is replaced: "mem.tar.db" keeps ".tar", and
  // the dot in directory "a.b" does not count. A name such as ".db" has no extension, so the
  // suffix is appended to it.
  const Case cases[] = {
      {"mem.db", "mem.keldorn-regions", "mem.keldorn-atomkeys"},
      {"mem", "mem.keldorn-regions", "mem.keldorn-atomkeys"},
      {"/d/a.b/mem.tar.db", "/d/a.b/mem.tar.keldorn-regions", "/d/a.b/mem.tar.keldorn-atomkeys"},
      {"/d/a.b/mem", "/d/a.b/mem.keldorn-regions", "/d/a.b/mem.keldorn-atomkeys"},
      {"/d/.db", "/d/.db.keldorn-regions", "/d/.db.keldorn-atomkeys"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(region_key_store_path(c.database), c.regions);
    EXPECT_EQ(atom_key_store_path(c.database), c.atoms);
  }
}

TEST(KeySlotPaths, CreateRefusesExistingStoreFiles) {
  testing::ScratchDir dir;
  const std::string db = dir.file("mem.dat");
  // With neither store file present the check passes, which shows that the refusals below come
  // from the file each round adds.
  EXPECT_TRUE(require_key_slot_files_absent(db));

  struct Case {
    const char* existing;
    const char* label;
  };
  // "mem.db" shares its store files with "mem.dat".
  const Case cases[] = {{"mem.keldorn-regions", "region key store"},
                        {"mem.keldorn-atomkeys", "atom key store"}};
  // One store file exists per round, so each path is shown to be checked without help from the
  // other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    testing::write_file(dir.file(c.existing), {1, 2, 3});
    auto r = require_key_slot_files_absent(db);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
    EXPECT_EQ(r.error().message(),
              fmt::format("I/O error: {} already exists at {}. It belongs to another database "
                          "with the same name stem or to one that was deleted without it; move "
                          "it aside to create a new one here.",
                          c.label, dir.file(c.existing)));
    // Left in place, the region file would still be there in the second round and could be the one
    // reported.
    std::filesystem::remove(dir.file(c.existing));
  }
}

// If every failed lookup were taken as absence, this call would succeed. The error must also not
// claim that a store file exists.
TEST(KeySlotPaths, LookupFailureIsNotAbsence) {
  testing::ScratchDir dir;
  testing::write_file(dir.file("plain"), {0});
  // A path below a regular file fails with "not a directory", not "no such file".
  auto r = require_key_slot_files_absent(dir.file("plain/mem.db"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(r.error().message().find("already exists"), std::string::npos);
}

TEST(KeySlotFile, CreateNeverTruncatesAnExistingFile) {
  testing::ScratchDir dir;
  const std::string path = dir.file("x.keldorn-atomkeys");
  std::vector<std::uint8_t> old(3000, 0x5A);
  testing::write_file(path, old);
  // Shorter than the old file and filled with another byte, so both truncating and overwriting in
  // place would show in the final comparison.
  std::vector<std::uint8_t> fresh(100, 1);
  auto r = create_store_file(path, fresh);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
  EXPECT_EQ(testing::read_file(path), old);
}

TEST(KeySlotFile, BlockIoAndShortReads) {
  testing::ScratchDir dir;
  const std::string path = dir.file("blocks");
  testing::write_file(path, std::vector<std::uint8_t>(1024, 0));
  KeySlotBlock a{}, b{};
  a.fill(1);
  b.fill(2);
  // Listed with the higher offset first, so the reads below show that each block lands at its own
  // offset whatever its place in the list.
  const BlockWrite writes[] = {{512, b}, {0, a}};
  ASSERT_TRUE(write_blocks_synced(path, writes));
  EXPECT_EQ(*read_block_at(path, 0), a);
  EXPECT_EQ(*read_block_at(path, 512), b);
  // Offset 600 is inside the file, but a 512-byte block from there would end at 1112, past the
  // 1024 bytes present. The partial read must be an error, not a block padded with zeros.
  auto short_read = read_block_at(path, 600);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind(), StorageErrorKind::Io);
  // An empty list opens nothing, so even a missing file is fine.
  EXPECT_TRUE(write_blocks_synced(dir.file("missing"), {}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
}  // namespace keldorn
