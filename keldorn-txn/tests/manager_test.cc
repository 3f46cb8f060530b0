// Creating and opening a database file: the bytes of a new file, slot choice, the
// repair of an interrupted commit, the authenticated-slot policy and its downgrade
// check, and the bounds checks of the chosen slot.

#include "keldorn-txn/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "keldorn-crypto/blake3.h"
#include "keldorn-io/mmap_io.h"
#include "keldorn-txn/file_header.h"
#include "keldorn-txn/tests/txn_fixture.h"
#include "platform/file.h"

namespace keldorn::txn {
namespace {

using testing::create_on;
using testing::file_bytes;
using testing::open_on;

// Slots sealed in these tests need the key the manager is opened with; a slot whose MAC does not
// match is passed over when opening.
std::span<const std::uint8_t, 32> mac() {
  return testing::kMacKey;
}

// Reads the header from the file itself and not from a manager's memory, so the tests see what was
// really written. It uses EXPECT because a gtest ASSERT can't be used in a function that returns a
// value.
FileHeader header_of(io::PageIo& file) {
  FileHeaderBytes bytes{};
  EXPECT_TRUE(file.read_at(0, bytes).has_value());
  return parse_file_header(bytes).value();
}

// Writes the slot as given and does not seal it: a caller that changes a covered field must call
// seal_commit_slot first, or the slot is invalid on disk. A failed ASSERT here leaves this helper,
// not the test that called it.
void write_slot(io::PageIo& file, unsigned index, const CommitSlot& slot) {
  ASSERT_TRUE(file.write_at(commit_slot_offset(index), serialize_commit_slot(slot)).has_value());
}

void write_byte(io::PageIo& file, std::uint64_t offset, std::uint8_t value) {
  const std::uint8_t b[1] = {value};
  ASSERT_TRUE(file.write_at(offset, b).has_value());
}

// Creates a database in the first block and opens it again by path in the second. The blocks
// matter: the manager and the mapping of the first are gone before the file is opened anew, so the
// second sees what the file holds.
TEST(CreateManagerTest, NewFileOnDisk) {
  char pattern[] = "/tmp/keldorn-txn-XXXXXX";
  // mkdtemp replaces the X characters in place, so from here on the array holds the directory's
  // real name, which the path and the final removal use.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/db";
  {
    auto file = platform::File::open(path, platform::OpenOptions::create_exclusive());
    ASSERT_TRUE(file.has_value());
    auto mapped = io::MmapPageIo::open(std::move(*file));
    ASSERT_TRUE(mapped.has_value());
    // Kept as a shared pointer so the test can read the file's bytes while the manager holds the
    // same backend.
    std::shared_ptr<io::PageIo> backend = std::move(*mapped);
    auto manager = create_on(backend);
    ASSERT_NE(manager, nullptr);
    // Creating the file is itself commit 1, so the first transaction after it gets id 2.
    EXPECT_EQ(manager->next_txn_id.load(), 2u);
    EXPECT_EQ(backend->file_len().value(), 1048576u);
    const auto bytes = file_bytes(*backend);
    // The first 20 bytes, little-endian: magic 0x6B5E0A37, version 1, slot stride 0x2010 (8208),
    // body size 0x1FE0 (8160), then two 16-bit fields that must both be 1.
    const std::uint8_t head[20] = {0x37, 0x0A, 0x5E, 0x6B, 0x01, 0x00, 0x00, 0x00, 0x10, 0x20,
                                   0x00, 0x00, 0xE0, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
    // Flags of 0 mean that slot 0 is active and no commit is in progress; the next byte is the
    // slot policy, which requires authenticated slots.
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(bytes[21], 1);
    const auto header = header_of(*backend);
    const CommitSlot& s0 = header.slots[0];
    EXPECT_EQ(s0.txn_id, 1u);
    EXPECT_EQ(s0.root_page, 0u);
    EXPECT_EQ(s0.root_depth, 1);
    EXPECT_EQ(s0.merkle_state, MerkleState::On);
    EXPECT_EQ(s0.catalog_root, kNoPage);
    // Page 0, the empty root, is the one page in use, so the next page to be allocated is page 1.
    EXPECT_EQ(s0.high_water, 1u);
    EXPECT_EQ(s0.pending_free_head, kNoPage);
    EXPECT_EQ(s0.mac_domain, 1u);
    EXPECT_EQ(s0.status, SlotStatus::Authenticated);
    EXPECT_TRUE(verify_commit_slot_mac(s0, mac()));
    // The slot keeps 28 bytes of the digest, not the full 32: file bytes 116 to 143 are bytes 84
    // to 111 of slot 0, which starts at 32. For an empty tree they are the start of the hash of no
    // input.
    const auto empty = crypto::blake3_hash({});
    EXPECT_TRUE(std::equal(bytes.begin() + 116, bytes.begin() + 144, empty.begin()));
    EXPECT_EQ(header.slots[1].txn_id, 0u);
    // Page 0 reads back through the pool as an empty leaf carrying that digest.
    auto root = manager->fetch_page(0).value();
    EXPECT_EQ(page::cell_count(*root), 0);
    EXPECT_EQ(page::txn_id(*root), 1u);
  }
  {
    auto file = platform::File::open(path, platform::OpenOptions::read_write());
    ASSERT_TRUE(file.has_value());
    auto mapped = io::MmapPageIo::open(std::move(*file));
    ASSERT_TRUE(mapped.has_value());
    auto reopened =
        open_manager(std::move(*mapped), testing::kDataKey, testing::kMacKey, 1, 16, 0, true);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    EXPECT_EQ((*reopened)->commit->txn_id, 1u);
    EXPECT_EQ((*reopened)->next_txn_id.load(), 2u);
    EXPECT_TRUE((*reopened)->require_authenticated);
  }
  std::filesystem::remove_all(pattern);
}

TEST(CreateManagerTest, ShortFileGrowsByOneMebibyte) {
  auto file = std::make_shared<io::MemoryPageIo>(100);
  auto manager = create_on(file);
  // The header write made it 512 bytes long; 512 | 1 MiB.
  EXPECT_EQ(file->file_len().value(), 512u | 0x100000u);
  // The manager keeps its own copy of the length, which must agree with the file after growth. The
  // two numbers share no bits, so the OR is a sum: 512 + 1048576 = 1049088.
  EXPECT_EQ(manager->file_length, 512u | 0x100000u);
}

// Starts each test from a fresh file in memory with commit 1 in slot 0. The manager that created
// it is dropped at once, so a test can change bytes in the file and then open it as if after a
// restart.
class OpenManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::make_shared<io::MemoryPageIo>();
    ASSERT_NE(create_on(file), nullptr);
    first = header_of(*file).slots[0];
  }
  // A valid commit newer than the first, as a commit would have sealed it.
  CommitSlot newer(std::uint64_t txn) {
    // Copying the first commit keeps its root and high-water mark, which pass the bounds checks.
    // The changed id must be sealed again, since the old checksum and MAC belong to the old id.
    CommitSlot s = first;
    s.txn_id = txn;
    seal_commit_slot(s, mac());
    return s;
  }
  std::shared_ptr<io::MemoryPageIo> file;
  CommitSlot first;
};

// Slot 1 holds a sound commit 7, but the active bit still names slot 0, so commit 7 did not take
// effect. Opening returns to commit 1, clears the flag and overwrites slot 1, so that the
// abandoned commit cannot be chosen by a later open.
TEST_F(OpenManagerTest, InterruptedCommitKeepsTheOldSlot) {
  write_slot(*file, 1, newer(7));
  write_byte(*file, kCommitFlagsOffset, kCommitInProgressBit);  // active 0, in progress
  auto manager = open_on(file);
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  EXPECT_EQ((*manager)->commit->txn_id, 1u);
  EXPECT_EQ((*manager)->next_txn_id.load(), 2u);
  const auto header = header_of(*file);
  EXPECT_EQ(header.commit_flags, 0);
  EXPECT_EQ(header.slots[1].txn_id, 1u);  // A copied over B
}

TEST_F(OpenManagerTest, InterruptedCommitWithInvalidOldSlotTakesTheNewOne) {
  write_slot(*file, 1, newer(7));
  CommitSlot broken = first;
  broken.checksum ^= 1;
  auto bytes = serialize_commit_slot(first);
  // The stored checksum stays as it was while the bytes it covers change, so slot 0 no longer
  // passes its check.
  bytes[70] ^= 0xFF;  // inside the checksummed range
  ASSERT_TRUE(file->write_at(commit_slot_offset(0), bytes).has_value());
  write_byte(*file, kCommitFlagsOffset, kCommitInProgressBit);
  auto manager = open_on(file);
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  EXPECT_EQ((*manager)->commit->txn_id, 7u);
  EXPECT_EQ((*manager)->active_slot, 1);
  // The active bit now names slot 1 and the in-progress bit is cleared: 2 became 1.
  EXPECT_EQ(header_of(*file).commit_flags, 1);
}

// Without a commit in progress, falling back to the other slot is a decision in memory alone; the
// comparison of the whole file shows that opening repairs neither the bad slot nor the active bit.
TEST_F(OpenManagerTest, BadActiveSlotOpensTheOtherWithoutRewritingFlags) {
  write_slot(*file, 1, newer(3));
  auto bytes = serialize_commit_slot(first);
  bytes[8] ^= 0x01;
  ASSERT_TRUE(file->write_at(commit_slot_offset(0), bytes).has_value());
  // Taken after the damage and before the open, so any difference found later comes from opening.
  const auto before = file_bytes(*file);
  auto manager = open_on(file);
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  EXPECT_EQ((*manager)->commit->txn_id, 3u);
  EXPECT_EQ(file_bytes(*file), before);
}

// The requirement is stored in the file. The first open raises the policy byte from 0 to 1, and
// the later open is refused although its caller asks for no authentication and slot 0 is still
// sound.
TEST_F(OpenManagerTest, PolicyByteIsRaisedAndDowngradeRefused) {
  write_byte(*file, kSlotPolicyOffset, 0);
  ASSERT_TRUE(open_on(file).has_value());
  EXPECT_EQ(header_of(*file).slot_policy, 1);
  // A sound legacy slot in a file that requires authenticated slots.
  CommitSlot legacy = first;
  // Just the tag and the MAC change, and the slot is not sealed again: the checksum copied from
  // the first slot must still match, because a downgrade is reported for a valid legacy slot.
  legacy.status = SlotStatus::Legacy;
  legacy.slot_mac = {};
  write_slot(*file, 1, legacy);
  auto refused = open_on(file, /*require_authenticated=*/false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageErrorKind::SlotDowngradeDetected);
  EXPECT_EQ(refused.error().message(),
            "commit-slot downgrade detected: this file requires authenticated (V1) slots but "
            "holds a valid legacy slot; a pre-v1 binary or a rollback wrote to it - reopen with "
            "the binary that wrote it or restore from a trusted backup");
}

TEST_F(OpenManagerTest, ChosenSlotIsBoundsChecked) {
  struct Case {
    std::uint32_t root;
    std::uint32_t high_water;
    std::uint32_t pending;
    std::optional<std::uint32_t> out_of_bounds;
  };
  // A page is in bounds when its id is below the high-water mark: with a mark of 5, root 5 and
  // list head 5 are refused, while 4 passes. kNoPage as list head means no list and is not
  // checked. A mark of 0 turns the check off, so page 9 passes in the last case.
  const Case cases[] = {
      {5, 5, kNoPage, 5}, {0, 5, 5, 5}, {0, 5, 4, std::nullopt}, {9, 0, 9, std::nullopt}};
  for (const auto& c : cases) {
    CommitSlot s = first;
    s.root_page = c.root;
    s.high_water = c.high_water;
    s.pending_free_head = c.pending;
    // Sealed again so that the slot passes its checksum and MAC; the bounds are then the one thing
    // that can refuse it.
    seal_commit_slot(s, mac());
    write_slot(*file, 0, s);
    auto manager = open_on(file);
    if (c.out_of_bounds) {
      ASSERT_FALSE(manager.has_value());
      EXPECT_EQ(manager.error().kind(), StorageErrorKind::PageOutOfBounds);
      EXPECT_EQ(manager.error().page().value, *c.out_of_bounds);
    } else {
      EXPECT_TRUE(manager.has_value());
    }
  }
}

// Both slots must be broken. Slot 1 of a new file has transaction id 0, and it is damaged too, so
// that no slot is left to fall back on.
TEST_F(OpenManagerTest, NoValidSlotIsCorruption) {
  auto bytes = serialize_commit_slot(first);
  bytes[8] ^= 0x01;
  ASSERT_TRUE(file->write_at(commit_slot_offset(0), bytes).has_value());
  auto other = serialize_commit_slot(header_of(*file).slots[1]);
  other[8] ^= 0x01;
  ASSERT_TRUE(file->write_at(commit_slot_offset(1), other).has_value());
  EXPECT_EQ(open_on(file).error().kind(), StorageErrorKind::DatabaseCorrupted);
}

// How a commit slot is laid down for a case of the table below.
enum class SlotState { Valid, BadChecksum, BadMac, UnknownTag };

struct SlotChoiceCase {
  const char* name;
  std::uint8_t flags;  // header byte 20: bit 0 the active slot, bit 1 a commit in progress
  SlotState state[2];
  std::uint64_t txn[2];
  std::optional<std::uint64_t> opens_on;  // none: DatabaseCorrupted
  unsigned active = 0;
  // Header byte 20 after the open; the file is otherwise unchanged unless `copied`.
  std::uint8_t flags_after = 0;
  bool copied = false;  // the chosen slot was written over the other one
};

// gtest finds this by argument lookup, so it must stay in the namespace of SlotChoiceCase. Without
// it, a failure would print the raw bytes of the struct.
void PrintTo(const SlotChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class SlotChoiceTest : public OpenManagerTest,
                       public ::testing::WithParamInterface<SlotChoiceCase> {};

// Lays down both slots and the flags byte, opens the file, and then compares the whole file with
// the image the case predicts, so a stray write anywhere fails the test.
TEST_P(SlotChoiceTest, OpensOnTheCommitInForce) {
  const SlotChoiceCase& c = GetParam();
  for (unsigned i = 0; i < 2; ++i) {
    // Sealed while sound and damaged afterwards as bytes; damage done before sealing would be
    // covered by a matching checksum and MAC.
    auto bytes = serialize_commit_slot(newer(c.txn[i]));
    switch (c.state[i]) {
      case SlotState::Valid:
        break;
      case SlotState::BadChecksum:
        bytes[70] ^= 0x01;  // inside the checksummed range
        break;
      case SlotState::BadMac:
        bytes[90] ^= 0x01;  // the merkle digest: outside the checksum, under the MAC
        break;
      case SlotState::UnknownTag:
        bytes[222] ^= 0x01;
        break;
    }
    ASSERT_TRUE(file->write_at(commit_slot_offset(i), bytes).has_value());
  }
  write_byte(*file, kCommitFlagsOffset, c.flags);
  auto before = file_bytes(*file);
  auto manager = open_on(file);
  if (!c.opens_on) {
    ASSERT_FALSE(manager.has_value());
    EXPECT_EQ(manager.error().kind(), StorageErrorKind::DatabaseCorrupted);
    // A refused open must leave the file untouched, even when the in-progress bit is set.
    EXPECT_EQ(file_bytes(*file), before);
    return;
  }
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  EXPECT_EQ((*manager)->commit->txn_id, *c.opens_on);
  // The id of a commit rolled back is given out again: with slots 7 and 8 and a rollback to 7, the
  // next transaction is 8.
  EXPECT_EQ((*manager)->next_txn_id.load(), *c.opens_on + 1);
  EXPECT_EQ((*manager)->active_slot, c.active);
  // From here the earlier image is edited into the expected one: first the flags byte, then, after
  // a rollback, the chosen slot over the other, whose index is 1 - active.
  before[kCommitFlagsOffset] = c.flags_after;
  if (c.copied) {
    const auto chosen = serialize_commit_slot(header_of(*file).slots[c.active]);
    std::copy(chosen.begin(), chosen.end(), before.begin() + commit_slot_offset(1 - c.active));
  }
  EXPECT_EQ(file_bytes(*file), before);
}

constexpr SlotState kValid = SlotState::Valid;

// With flags 2 and ids 7 and 8, slot 0 is in force, so 7 is opened, copied over 8, and the flags
// become 0. With ids 8 and 7 the other slot is already older, so nothing is copied and just the
// flag is cleared. gtest needs each case name to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    HeaderStates, SlotChoiceTest,
    ::testing::Values(
        // No commit in progress: the newer valid slot, whatever the active bit says; the
        // header is left as it is.
        SlotChoiceCase{"ActiveIsNewer", 0, {kValid, kValid}, {8, 7}, 8, 0, 0},
        SlotChoiceCase{"ActiveBitPointsAtTheOlder", 0, {kValid, kValid}, {7, 8}, 8, 1, 0},
        SlotChoiceCase{"ActiveOneIsNewer", 1, {kValid, kValid}, {7, 8}, 8, 1, 1},
        SlotChoiceCase{"ActiveOneBitPointsAtTheOlder", 1, {kValid, kValid}, {8, 7}, 8, 0, 1},
        SlotChoiceCase{"EqualSlotsKeepTheActiveBit", 1, {kValid, kValid}, {7, 7}, 7, 1, 1},
        // A newer slot that fails a check never wins.
        SlotChoiceCase{
            "NewerWithBadChecksum", 0, {kValid, SlotState::BadChecksum}, {7, 8}, 7, 0, 0},
        SlotChoiceCase{"NewerWithBadMac", 0, {kValid, SlotState::BadMac}, {7, 8}, 7, 0, 0},
        SlotChoiceCase{"NewerWithUnknownTag", 0, {kValid, SlotState::UnknownTag}, {7, 8}, 7, 0, 0},
        SlotChoiceCase{
            "ActiveInvalidOpensTheOther", 0, {SlotState::BadMac, kValid}, {8, 7}, 7, 1, 0},
        // A commit in progress: its newer slot was never switched on and is rolled back.
        SlotChoiceCase{"InterruptedCommitRollsBack", 2, {kValid, kValid}, {7, 8}, 7, 0, 0, true},
        SlotChoiceCase{
            "InterruptedCommitRollsBackOnOne", 3, {kValid, kValid}, {8, 7}, 7, 1, 1, true},
        SlotChoiceCase{"InterruptedCommitOverTheOlder", 2, {kValid, kValid}, {8, 7}, 8, 0, 0},
        SlotChoiceCase{"InterruptedCommitWithInvalidOld",
                       2,
                       {SlotState::BadChecksum, kValid},
                       {7, 8},
                       8,
                       1,
                       1},
        // Nothing valid: refused, nothing written.
        SlotChoiceCase{
            "NoValidSlot", 0, {SlotState::BadChecksum, SlotState::BadMac}, {7, 8}, std::nullopt},
        SlotChoiceCase{"NoValidSlotInProgress",
                       2,
                       {SlotState::UnknownTag, SlotState::BadChecksum},
                       {7, 8},
                       std::nullopt}),
    [](const ::testing::TestParamInfo<SlotChoiceCase>& info) { return info.param.name; });

// The file must hold the whole page slot that starts at slot_offset. If it does not, it grows by a
// step that depends on its present length, or straight to the end of that slot if this is further.
// From 1 MiB, a slot at 10 MiB lies beyond the 2 MiB the step would give, so the length becomes 10
// MiB plus one slot.
TEST(EnsureFileCapacityTest, GrowthSteps) {
  struct Case {
    std::uint64_t length;
    std::uint64_t slot_offset;
    std::uint64_t expected;
  };
  constexpr std::uint64_t M = 1048576;
  const Case cases[] = {
      {M, 0, M},                                        // fits already
      {M, M, 2 * M},                                    // 1 MiB step
      {8 * M, 8 * M, 12 * M},                           // 4 MiB step
      {100 * M, 100 * M, 116 * M},                      // 16 MiB step
      {4096 * M, 4096 * M, 4096 * M + 4096 * M / 100},  // a hundredth
      {M, 10 * M, 10 * M + io::kPageSlotSize},          // the need wins
  };
  for (const auto& c : cases) {
    // A new file for each case, since growing changes the length from which the next step would be
    // chosen.
    io::MemoryPageIo file(c.length);
    ASSERT_TRUE(ensure_file_capacity(file, c.slot_offset).has_value());
    EXPECT_EQ(file.file_len().value(), c.expected) << c.length;
  }
}

}  // namespace
}  // namespace keldorn::txn
