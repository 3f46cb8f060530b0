/*
 * Checks the reading side of the audit log, from single entries up to a chain of rotated files.
 * The first tests write hand-made or damaged bytes to the live file and pass them to
 * read_audit_entry, scan_for_entry_marker or verify_audit_file. The AuditTamper tests build a
 * rotated log, damage or remove part of it, and expect verify_audit_log either to fail or to
 * report where the chain broke.
 */
#include "keldorn/audit_verify.h"

#include <gtest/gtest.h>

#include "keldorn/audit_entry.h"
#include "keldorn/tests/audit_test_fixture.h"
#include "platform/file.h"

namespace keldorn::audit_test {
namespace {

using AuditReading = AuditTest;

TEST_F(AuditReading, MalformedEntriesReadAsNone) {
  create_and_close();
  const Bytes good = read_bytes(live_);
  const std::size_t at = kAuditHeaderSize;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
  };
  // Offsets are relative to the entry: marker at 0, total length at 4, kind at 24, detail length
  // at 26. An entry has 60 fixed bytes plus its detail, so the good one, with two detail bytes, is
  // 62 long. Claiming 3 detail bytes contradicts that total, 55 is below the fixed part, and a
  // file cut at 40 holds too little of the entry.
  const std::vector<Case> cases = {
      {"kind 0", [&](Bytes& f) { put_u16_le(&f[at + 24], 0); }},
      {"kind 9", [&](Bytes& f) { put_u16_le(&f[at + 24], 9); }},
      {"length disagrees with detail", [&](Bytes& f) { put_u16_le(&f[at + 26], 3); }},
      {"total length 55", [&](Bytes& f) { put_u32_le(&f[at + 4], 55); }},
      {"total length 65592", [&](Bytes& f) { put_u32_le(&f[at + 4], 65592); }},
      {"beyond the file", [&](Bytes& f) { f.resize(at + 40); }},
      {"no marker", [&](Bytes& f) { f[at] = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    c.change(file);
    write_bytes(live_, file);
    auto f = platform::File::open(live_, platform::OpenOptions::read_only());
    ASSERT_TRUE(f);
    auto entry = read_audit_entry(*f, at, file.size());
    // A malformed entry is not an I/O failure: the call succeeds and the optional inside is empty.
    ASSERT_TRUE(entry);
    EXPECT_FALSE(*entry);
  }
  write_bytes(live_, good);
  auto f = platform::File::open(live_, platform::OpenOptions::read_only());
  auto entry = read_audit_entry(*f, at, good.size());
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->next_offset, at + 62);
  EXPECT_EQ((*entry)->kind, 1);
  EXPECT_EQ(Bytes((*entry)->detail().begin(), (*entry)->detail().end()), (Bytes{0, 0}));
  auto empty = read_audit_entry(*f, at + 62, good.size());
  ASSERT_TRUE(empty && *empty);
  // The close record has no detail and so takes exactly 60 bytes.
  EXPECT_EQ((*empty)->next_offset - (at + 62), 60u);
}

TEST_F(AuditReading, MarkerScanFindsMarkersAcrossWindows) {
  // The marker is four bytes long, so at 8189 to 8191 it straddles offset 8192 and at 16381 it
  // straddles 16384. At 20000 it ends exactly with the file.
  for (std::size_t pos : {0, 1, 8188, 8189, 8190, 8191, 8192, 16381, 20000}) {
    SCOPED_TRACE(pos);
    Bytes file(20004, 0xAA);
    put_u32_le(&file[pos], kAuditEntryMarker);
    write_bytes(live_, file);
    auto f = platform::File::open(live_, platform::OpenOptions::read_only());
    auto found = scan_for_entry_marker(*f, 0, file.size());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, pos);
    // Starting one byte into the marker must not find it again.
    auto after = scan_for_entry_marker(*f, pos + 1, file.size());
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
  }
}

// With no entry to advance it, the chain value is still the seed from header bytes 32 to 63.
TEST_F(AuditReading, HeaderOnlyFileIsCleanWithTheSeedAsChain) {
  Bytes header(64, 0);
  put_u32_le(header.data(), kAuditMagic);
  put_u32_le(&header[4], 2);
  for (int i = 32; i < 64; ++i) header[i] = static_cast<std::uint8_t>(i);
  write_bytes(live_, header);
  auto report = verify_audit_file(live_, key_);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->clean);
  EXPECT_FALSE(report->has_entries);
  EXPECT_EQ(Bytes(report->final_chain.begin(), report->final_chain.end()),
            Bytes(header.begin() + 32, header.end()));
}

TEST_F(AuditReading, CutLastEntryIsCleanUntilAnEntryFollowsIt) {
  create_and_close();
  open_and_close();
  Bytes file = read_bytes(live_);
  Bytes last(file.end() - 60, file.end());
  // Leaves 40 of the last entry's 60 bytes. Such a torn tail counts as an unfinished write, so the
  // log is clean and ends at sequence 3.
  file.resize(file.size() - 20);
  write_bytes(live_, file);
  auto report = verify_audit_file(live_, key_);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->clean);
  EXPECT_EQ(report->last_sequence, 3u);
  // A whole entry after the fragment proves that the log went on past it. The same fragment now
  // counts as damage, at sequence 4.
  append_bytes(live_, last);
  report = verify_audit_file(live_, key_);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->clean);
  EXPECT_EQ(report->broken_at, 4u);
}

class AuditTamper : public AuditTest {
 protected:
  // Live file plus generations .1 to .3, entries 1 to 6 across them.
  void build() {
    AuditLogOptions o = options();
    // A header and two entries take at least 64 + 60 + 60 = 184 bytes, past this limit, so the
    // eight appends force several rotations. With the close record the last sequence is 9.
    o.rotate_at_bytes = 150;
    auto log = open(o);
    ASSERT_TRUE(log);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(log->append(kAuditKindOpened, Bytes(i % 3, 0x33)));
    log->mark_first_entry_written();
    ASSERT_TRUE(log->close());
  }
};

TEST_F(AuditTamper, IntactChainVerifiesAcrossRotations) {
  build();
  auto chain = verify_audit_log(live_, key_, kFileId);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->clean);
  EXPECT_EQ(chain->files.size(), 4u);
  EXPECT_EQ(chain->last_sequence, 9u);
  // Holds if no sequence is absent in between, without assuming that the oldest kept file starts
  // at 1.
  EXPECT_EQ(chain->entry_count, chain->last_sequence - chain->first_sequence + 1);
}

// Every byte of every file, flipped in turn, is caught, and the report names the
// file and the entry where the chain broke. Only the creation time is not covered.
TEST_F(AuditTamper, FlippedByteAnywhereIsReported) {
  build();
  auto intact = verify_audit_log(live_, key_, kFileId);
  ASSERT_TRUE(intact && intact->clean);
  for (std::uint32_t g = 0; g <= 3; ++g) {
    std::string path = generation(g);
    const Bytes good = read_bytes(path);
    // Parsed from the good bytes, so the offsets stay usable whatever the flip destroys.
    auto entries = parse_entries(good);
    for (std::size_t i = 0; i < good.size(); ++i) {
      if (i >= 16 && i < 24) continue;  // creation time: not authenticated
      Bytes bad = good;
      // XOR with 0xFF changes the byte whatever its value, so no round tests an undamaged file.
      bad[i] ^= 0xFF;
      write_bytes(path, bad);
      auto chain = verify_audit_log(live_, key_, kFileId);
      if (i < 8) {
        // Magic or version: the file is not an audit log at all.
        EXPECT_FALSE(chain) << "generation " << g << " byte " << i;
      } else {
        ASSERT_TRUE(chain) << "generation " << g << " byte " << i;
        EXPECT_FALSE(chain->clean) << "generation " << g << " byte " << i;
        EXPECT_EQ(chain->broken_generation, g) << "byte " << i;
        // The oldest file's first entry has no predecessor to say which sequence was due.
        bool first_of_oldest = g == 3 && i < entries[1].offset;
        // Damage in the header is checked by generation alone, as no entry holds the byte.
        if (i >= kAuditHeaderSize && !first_of_oldest) {
          // The entry holding the byte, or the one the damage hid.
          std::uint64_t expected = 0;
          // Entries come in file order, so the last one starting at or before the byte wins. With
          // entries at 64 and 124, byte 130 belongs to the second.
          for (const auto& e : entries) {
            if (e.offset <= i) expected = e.sequence;
          }
          EXPECT_EQ(chain->broken_at, expected) << "generation " << g << " byte " << i;
        }
      }
    }
    // The other generations must be intact again before the next file is damaged.
    write_bytes(path, good);
  }
}

TEST_F(AuditTamper, RemovedOrPendingFilesAreReported) {
  build();
  // Generations 1 and 3 remain, which leaves a hole in the numbering.
  std::filesystem::remove(generation(2));
  auto gap = verify_audit_log(live_, key_);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message(),
            io_message("audit generations are missing, malformed, or non-contiguous"));
  // The gap is still there, yet the pending rotation is what gets reported, so that check comes
  // first.
  std::filesystem::create_directory(audit_rotation_work_path(live_));
  auto pending = verify_audit_log(live_, key_);
  ASSERT_FALSE(pending);
  EXPECT_EQ(
      pending.error().message(),
      io_message("audit rotation recovery is pending; reopen the database before verification"));
}

TEST_F(AuditTamper, TruncatedLiveTailIsReported) {
  build();
  Bytes live = read_bytes(live_);
  // Cutting a whole entry leaves no fragment behind, and the entries that remain are all well
  // formed. The report must still name sequence 9 as absent.
  live.resize(live.size() - 60);  // the close record vanishes whole
  write_bytes(live_, live);
  auto chain = verify_audit_log(live_, key_);
  ASSERT_TRUE(chain);
  EXPECT_FALSE(chain->clean);
  EXPECT_EQ(chain->problem, AuditChainProblem::MissingEntries);
  EXPECT_EQ(chain->broken_at, 9u);
}

}  // namespace
}  // namespace keldorn::audit_test
