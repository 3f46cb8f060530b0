/*
 * Damages audit log files by hand and checks what the next open makes of them: the sequence number
 * it continues from, whether it alters the live file, and the error it gives when it refuses. The
 * plain cases start from the two-entry log that create_and_close leaves, while the resume cases
 * start from rotated_log, whose live file is a bare header. The byte offsets used in the edits
 * follow the entry layout that parse_entries reads.
 */
#include <gtest/gtest.h>

#include "keldorn/audit_entry.h"
#include "keldorn/audit_verify.h"
#include "keldorn/tests/audit_test_fixture.h"

namespace keldorn::audit_test {
namespace {

using AuditRecovery = AuditTest;

Bytes marker_then(Bytes tail) {
  Bytes out{0x52, 0x54, 0x4E, 0x45};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST_F(AuditRecovery, TornTails) {
  struct Case {
    const char* name;
    Bytes tail;
    bool cut;
  };
  create_and_close();
  const Bytes good = read_bytes(live_);
  // The closing entry carries no detail, so it takes 60 bytes: 28 of fixed fields and a 32-byte
  // tag. Dropping its last 5 bytes leaves a 55-byte stub with an incomplete tag.
  Bytes last_entry(good.end() - 60, good.end());
  // A tail is expected to be cut when it starts with the marker but holds no whole entry, or when
  // it is under four bytes and so too short for a marker. Four or more foreign bytes stay in the
  // file, even with a marker after them.
  const std::vector<Case> cases = {
      {"marker and a length byte", Bytes{0x52, 0x54, 0x4E, 0x45, 0xFF}, true},
      {"entry cut mid-tag", Bytes(last_entry.begin(), last_entry.end() - 5), true},
      {"marker only", marker_then({}), true},
      {"three bytes", Bytes{0x52, 0x54, 0x4E}, true},
      {"one foreign byte", Bytes{0x07}, true},
      {"foreign bytes", Bytes{0x00, 0x01, 0x02, 0x03}, false},
      {"foreign then marker", Bytes{0x00, 0x01, 0x02, 0x03, 0x52, 0x54, 0x4E, 0x45, 0xFF}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    write_bytes(live_, file);
    {
      auto log = open();
      ASSERT_TRUE(log);
      EXPECT_EQ(log->last_sequence(), 2u);
      EXPECT_EQ(read_bytes(live_).size(), c.cut ? good.size() : file.size());
      ASSERT_TRUE(log->append(kAuditKindOpened, {}));
      log->mark_first_entry_written();
    }
    // parse_entries stops at the first bytes that are not a marker, so a foreign tail hides entry
    // 3 from it. For those cases the reopen below shows that the entry was found past the junk.
    auto entries = parse_entries(read_bytes(live_));
    if (c.cut) {
      EXPECT_EQ(sequences(entries), (std::vector<std::uint64_t>{1, 2, 3}));
    }
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->last_sequence(), 3u);
  }
}

TEST_F(AuditRecovery, DamageBetweenEntriesIsSkipped) {
  create_and_close();
  const Bytes good = read_bytes(live_);
  // The first entry has 2 detail bytes and so spans 60 + 2 = 62 bytes after the header.
  const std::size_t second = kAuditHeaderSize + 62;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  // Inside an entry, byte 24 is the low byte of the kind and byte 26 the low byte of the detail
  // length. The first entry's real detail length is 2, so writing 1 contradicts its total length.
  const std::vector<Case> cases = {
      {"junk before the second entry",
       [&](Bytes& f) {
         // The junk ends with the first two marker bytes, right before the real marker. A scan has
         // to restart at the second 0x52, or it would miss the entry.
         f.insert(f.begin() + second, {9, 9, 9, 0x52, 0x54});
       }},
      {"first entry of kind 0", [](Bytes& f) { f[kAuditHeaderSize + 24] = 0; }},
      {"first entry of kind 9", [](Bytes& f) { f[kAuditHeaderSize + 24] = 9; }},
      {"detail length disagrees", [](Bytes& f) { f[kAuditHeaderSize + 26] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    c.damage(file);
    write_bytes(live_, file);
    auto log = open();
    ASSERT_TRUE(log);
    EXPECT_EQ(log->last_sequence(), 2u);
    // Unlike a torn tail, damage in the middle is stepped over and left in the file byte for byte.
    EXPECT_EQ(read_bytes(live_), file);
    ASSERT_TRUE(log->append(kAuditKindOpened, {}));
    EXPECT_EQ(log->last_sequence(), 3u);
  }
}

class AuditResume : public AuditTest {
 protected:
  // Live file holding only a header after rotations: .1 and .2 hold entries.
  void rotated_log() {
    AuditLogOptions o = options();
    // The first append finds no entry and stays in place; the next two each rotate first. That
    // leaves entry 3 in the live file, 2 in .1 and 1 in .2.
    o.rotate_at_bytes = 64;
    auto log = open(o);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->append(kAuditKindCreated, Bytes{0, 0}));
    log->mark_first_entry_written();
    ASSERT_TRUE(log->append(kAuditKindClosed, {}));
    ASSERT_TRUE(log->append(kAuditKindOpened, {}));
    log.reset();
    // Rotate once more and crash before the entry lands: the live file is a header.
    Bytes live = read_bytes(live_);
    Bytes header(live.begin(), live.begin() + 64);
    // The older generation moves first, since renaming .1 to .2 would otherwise overwrite it.
    // Afterwards .1, .2 and .3 hold entries 3, 2 and 1.
    std::filesystem::rename(generation(2), generation(3));
    std::filesystem::rename(generation(1), generation(2));
    write_bytes(generation(1), live);
    header[24] = 0;
    // The last 32 bytes of the old live file are its final tag. As the new header's seed, they
    // link the two files.
    std::copy(live.end() - 32, live.end(), header.begin() + 32);
    write_bytes(live_, header);
  }
};

TEST_F(AuditResume, ContinuesFromTheNewestGenerationWithEntries) {
  rotated_log();
  auto log = open();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->last_sequence(), 3u);
  EXPECT_EQ(log->entry_count(), 0u);
  ASSERT_TRUE(log->append(kAuditKindOpened, {}));
  log->mark_first_entry_written();
  log.reset();
  auto chain = verify_audit_log(live_, key_);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->clean);
  EXPECT_EQ(chain->last_sequence, 4u);
}

TEST_F(AuditResume, SkipsEmptyGenerations) {
  rotated_log();
  // Generation 1 empty, with its own seed equal to generation 2's tip.
  Bytes g1 = read_bytes(generation(1));
  Bytes g2 = read_bytes(generation(2));
  std::filesystem::rename(generation(3), generation(4));
  std::filesystem::rename(generation(2), generation(3));
  write_bytes(generation(2), g1);
  Bytes empty(g1.begin(), g1.begin() + 64);
  empty[24] = 0;
  // The live header already carries this same tag as its seed, so the chain passes through the
  // empty generation unchanged.
  std::copy(g1.end() - 32, g1.end(), empty.begin() + 32);
  write_bytes(generation(1), empty);
  (void)g2;
  auto log = open();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->last_sequence(), 3u);
}

TEST_F(AuditResume, Refusals) {
  struct Case {
    const char* name;
    std::function<void(const std::string& live)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"broken predecessor",
       [](const std::string& live) {
         Bytes g = read_bytes(live + ".1");
         // The entry in .1 has no detail, so its tag starts at byte 28 and this flips a bit inside
         // the tag.
         g[kAuditHeaderSize + 30] ^= 1;
         write_bytes(live + ".1", g);
       },
       "cannot resume sequence from an invalid audit predecessor"},
      {"predecessor of another database",
       [](const std::string& live) {
         std::string p = live + ".1";
         Bytes g = read_bytes(p);
         g[8] ^= 1;
         write_bytes(p, g);
       },
       "cannot resume sequence from an invalid audit predecessor"},
      {"seed not the predecessor's tip",
       [](const std::string& live) {
         std::string p = live;
         Bytes g = read_bytes(p);
         // Byte 40 lies in the seed, which fills header bytes 32 to 63.
         g[40] ^= 1;
         write_bytes(p, g);
       },
       "audit predecessor seed does not match the older segment tip"},
      {"gap in the generations",
       [](const std::string& live) {
         std::string p = live;
         std::filesystem::rename(audit_generation_path(p, 2), audit_generation_path(p, 5));
       },
       "audit generations are missing, malformed, or non-contiguous"},
      {"stray .01", [](const std::string& live) { write_bytes(live + ".01", Bytes{1}); },
       "audit generations are missing, malformed, or non-contiguous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    rotated_log();
    c.damage(live_);
    // Calls AuditLog::open directly because the fixture's open() records a test failure when
    // opening fails.
    auto log = AuditLog::open(options(), key_);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().message(), io_message(c.message));
  }
}

TEST_F(AuditRecovery, LeftoverUpgradeImageIsRemovedWhenTheLiveLogExists) {
  create_and_close();
  const Bytes live = read_bytes(live_);
  write_bytes(audit_upgrade_image_path(live_), Bytes(100, 1));
  auto log = open();
  ASSERT_TRUE(log);
  EXPECT_FALSE(exists(audit_upgrade_image_path(live_)));
  EXPECT_EQ(read_bytes(live_), live);
}

}  // namespace
}  // namespace keldorn::audit_test
