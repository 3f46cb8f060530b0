/*
 * Exercises the audit log writer by comparing the bytes at `live_` with what the API reports.
 * Tests drive the log either through the fixture's create/open helpers or by calling `append`
 * directly, then re-read the file and check its size, header count, entry kinds and sequences.
 * Failures come from a `fault_hook` that returns true for a named step, which shows whether an
 * append was undone or left the log poisoned. Later tests cover header version selection and the
 * conditions under which opening or creating is refused.
 */
#include <gtest/gtest.h>

#include "keldorn/audit_entry.h"
#include "keldorn/audit_verify.h"
#include "keldorn/tests/audit_test_fixture.h"

namespace keldorn::audit_test {
namespace {

using AuditLogFile = AuditTest;

// Pins the on-disk layout with literal offsets, so a layout change fails here even if writer and
// parser change together. The header holds the magic at 0, a little-endian version at 4, the file
// id at 8, a nonzero value at 16, the entry count at 24 and 32 zero bytes from 32.
TEST_F(AuditLogFile, CreateThenCloseWritesHeaderAndTwoChainedEntries) {
  create_and_close();
  Bytes file = read_bytes(live_);
  ASSERT_GE(file.size(), kAuditHeaderSize);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x54, 0x44, 0x55, 0x41}));
  EXPECT_EQ(get_u32_le(&file[4]), 2u);
  std::array<std::uint8_t, 8> id{};
  put_u64_le(id.data(), kFileId);
  EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 16), Bytes(id.begin(), id.end()));
  EXPECT_NE(get_u64_le(&file[16]), 0u);
  EXPECT_EQ(get_u64_le(&file[24]), 2u);
  EXPECT_EQ(Bytes(file.begin() + 32, file.begin() + 64), Bytes(32, 0));

  auto entries = parse_entries(file);
  EXPECT_EQ(kinds(entries), (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(sequences(entries), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(entries[0].detail, (Bytes{0, 0}));
  EXPECT_TRUE(entries[1].detail.empty());
  // An entry costs 60 bytes plus its detail: 4 leading bytes, 24 fixed field bytes and a 32-byte
  // tag. The two-byte detail makes the first entry 62; the second has none.
  EXPECT_EQ(file.size(), kAuditHeaderSize + 62 + 60);

  // The first entry chains from 32 zero bytes, the second from the first's tag.
  crypto::HmacSha256 keyed(key_);
  AuditChain zero{};
  // The tag covers the fields and detail, but not the 4 leading bytes or the tag itself. Entry one
  // starts at 64, so its input starts at 68 and runs 24 + 2 bytes.
  auto fields1 = Bytes(file.begin() + 68, file.begin() + 68 + 26);
  EXPECT_EQ(compute_audit_entry_tag(keyed, zero, fields1), entries[0].tag);
  // Entry two starts at 64 + 62 = 126, so its fields start at 130. Passing the previous entry's
  // tag is what links the entries: changing entry one's tag would invalidate this one.
  auto fields2 = Bytes(file.begin() + 130, file.begin() + 130 + 24);
  EXPECT_EQ(compute_audit_entry_tag(keyed, entries[0].tag, fields2), entries[1].tag);
}

TEST_F(AuditLogFile, OpenThenCloseContinuesTheSequence) {
  create_and_close();
  open_and_close();
  Bytes file = read_bytes(live_);
  auto entries = parse_entries(file);
  EXPECT_EQ(kinds(entries), (std::vector<std::uint16_t>{1, 3, 2, 3}));
  EXPECT_EQ(sequences(entries), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Reopening must update the count left by the first session, not restart it: two entries from
  // creation plus two from this open and close.
  EXPECT_EQ(get_u64_le(&file[24]), 4u);
  auto report = verify_audit_file(live_, key_);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->clean);
  EXPECT_EQ(report->entry_count, 4u);
}

// Checks both sides of the 65535-byte detail limit. An oversized detail is rejected before
// anything reaches the file, so the log stays usable and no sequence number is spent: three
// successful appends end at sequence 3.
TEST_F(AuditLogFile, DetailSizeLimits) {
  auto log = open();
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append(kAuditKindCreated, Bytes{0, 0}));
  auto before = read_bytes(live_).size();

  auto too_long = log->append(kAuditKindOpened, Bytes(65536, 7));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), io_message("audit entry detail exceeds 65535 bytes"));
  EXPECT_EQ(read_bytes(live_).size(), before);
  EXPECT_FALSE(log->poisoned());

  ASSERT_TRUE(log->append(kAuditKindOpened, Bytes(65535, 7)));
  EXPECT_EQ(read_bytes(live_).size(), before + 4 + 56 + 65535);
  ASSERT_TRUE(log->append(kAuditKindClosed, {}));
  EXPECT_EQ(read_bytes(live_).size(), before + 4 + 56 + 65535 + 60);
  EXPECT_EQ(log->last_sequence(), 3u);
}

TEST_F(AuditLogFile, HeaderCountFollowsEveryAppend) {
  auto log = open();
  ASSERT_TRUE(log);
  for (std::uint64_t i = 1; i <= 5; ++i) {
    // The detail grows from 1 to 5 bytes, so the count is checked against entries of differing
    // length.
    ASSERT_TRUE(log->append(kAuditKindOpened, Bytes(i, 1)));
    EXPECT_EQ(get_u64_le(&read_bytes(live_)[24]), i);
    EXPECT_EQ(log->entry_count(), i);
  }
}

TEST_F(AuditLogFile, AuditingOffTouchesNoFile) {
  for (bool enabled : {false, true}) {
    AuditLogOptions o = options();
    o.enabled = enabled;
    // Two ways to turn auditing off: the flag is false, or it is true but the database path is
    // empty. Both yield a successful open holding a null log.
    if (enabled) o.database_path.clear();
    auto log = AuditLog::open(o, key_);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->get(), nullptr);
    // The 70000-byte detail is over the entry limit, yet the call succeeds because a null log is
    // accepted before the size matters.
    EXPECT_TRUE(append_audit_entry(log->get(), kAuditKindOpened, Bytes(70000, 0)));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(AuditLogFile, FailedWriteRollsBackAndKeepsTheSequence) {
  bool fail = false;
  AuditLogOptions o = options();
  // `fail` is captured by reference, so the hook stays quiet during open and the first append and
  // can be switched on and off around a single append.
  o.fault_hook = [&](std::string_view step) { return fail && step == "append-marker-written"; };
  auto log = open(o);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append(kAuditKindCreated, Bytes{0, 0}));
  auto before = read_bytes(live_).size();
  fail = true;
  auto failed = log->append(kAuditKindOpened, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), io_message("injected fault at append-marker-written"));
  EXPECT_EQ(read_bytes(live_).size(), before);
  EXPECT_FALSE(log->poisoned());
  fail = false;
  ASSERT_TRUE(log->append(kAuditKindOpened, {}));
  // The rolled-back append did not consume sequence 2; the retry takes it, leaving no gap.
  EXPECT_EQ(sequences(parse_entries(read_bytes(live_))), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(AuditLogFile, FailedRollbackPoisonsEveryLaterAppend) {
  bool fail = false;
  AuditLogOptions o = options();
  o.fault_hook = [&](std::string_view step) {
    // Failing the rollback as well means the file can no longer be assumed to end on a whole
    // entry, so the log refuses further appends even after the fault is cleared.
    return fail && (step == "append-marker-written" || step == "append-rollback");
  };
  auto log = open(o);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append(kAuditKindCreated, Bytes{0, 0}));
  fail = true;
  auto failed = log->append(kAuditKindOpened, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            io_message("audit append failed (injected fault at append-marker-written); rollback "
                       "also failed (injected fault at append-rollback)"));
  EXPECT_TRUE(log->poisoned());
  fail = false;
  const std::string poisoned = io_message(
      "audit writer is unavailable after an incomplete append or rotation; reopen the database");
  // Size 70000 would normally produce the detail-limit error. Getting the poisoned message instead
  // shows that the poison check comes first.
  for (std::size_t size : {0, 10, 70000}) {
    auto again = log->append(kAuditKindClosed, Bytes(size, 0));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), poisoned);
  }
}

TEST_F(AuditLogFile, FailedCountRewriteKeepsTheEntryButPoisons) {
  AuditLogOptions o = options();
  o.fault_hook = [](std::string_view step) { return step == "append-count-rewrite"; };
  auto log = open(o);
  ASSERT_TRUE(log);
  // The entry is already in the file when the count rewrite fails, so append reports success. The
  // stale header count is why later appends are refused.
  EXPECT_TRUE(log->append(kAuditKindCreated, Bytes{0, 0}));
  EXPECT_TRUE(log->poisoned());
  EXPECT_EQ(parse_entries(read_bytes(live_)).size(), 1u);
  EXPECT_FALSE(log->append(kAuditKindClosed, {}));
}

TEST_F(AuditLogFile, LogOfAFailedCreationIsDeletedOnDrop) {
  {
    // The inner scope matters: the log must be destroyed before the file checks below, since its
    // destruction is what deletes the new file.
    auto log = open();
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->created_by_this_open());
    ASSERT_TRUE(log->append(kAuditKindCreated, Bytes{0, 0}));
    // The database creation fails here: the log is dropped before being marked.
  }
  EXPECT_FALSE(exists(live_));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(AuditLogFile, VersionOfANewLog) {
  struct Case {
    std::uint16_t flags;
    bool authenticated;
    std::uint32_t version;
  };
  // Version 2 is chosen when flag bit 1 is set or slots are authenticated; version 1 needs
  // neither. Flags 2 without authentication isolates the bit, and flags 0 with authentication
  // isolates the other condition.
  for (const Case& c : {Case{0, false, 1}, Case{0, true, 2}, Case{2, false, 2}, Case{3, true, 2}}) {
    SCOPED_TRACE(::testing::Message()
                 << "flags " << c.flags << " authenticated " << c.authenticated);
    AuditLogOptions o = options();
    o.key_file_flags = c.flags;
    o.authenticated_slots = c.authenticated;
    create_and_close(o);
    EXPECT_EQ(get_u32_le(&read_bytes(live_)[4]), c.version);
    // Without this removal the next case would find an existing log and keep its version instead
    // of creating one.
    std::filesystem::remove(live_);
  }
}

TEST_F(AuditLogFile, OpenRefusals) {
  create_and_close();
  const Bytes good = read_bytes(live_);
  struct Case {
    const char* name;
    std::function<void(Bytes&, AuditLogOptions&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"zero retention", [](Bytes&, AuditLogOptions& o) { o.max_rotated_files = 0; },
       io_message("audit max_rotated_files must be at least 1")},
      {"wrong magic", [](Bytes& f, AuditLogOptions&) { f[0] = 0x55; },
       StorageError::invalid_magic(kAuditMagic, 0x41554455).message()},
      {"version 3", [](Bytes& f, AuditLogOptions&) { f[4] = 3; },
       StorageError::unsupported_version(3).message()},
      {"other database", [](Bytes& f, AuditLogOptions&) { f[8] ^= 1; },
       StorageError::key_file_mismatch().message()},
      {"v1 with bit 1", [](Bytes& f, AuditLogOptions&) { f[4] = 1; },
       io_message("audit-log downgrade detected: this database requires a v2 audit header")},
      {"short header", [](Bytes& f, AuditLogOptions&) { f.resize(40); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    AuditLogOptions o = options();
    c.change(file, o);
    write_bytes(live_, file);
    auto log = AuditLog::open(o, key_);
    ASSERT_FALSE(log);
    if (!c.message.empty()) {
      EXPECT_EQ(log.error().message(), c.message);
    } else {
      EXPECT_EQ(log.error().kind(), StorageErrorKind::Io);
    }
    // A refused open must leave the file byte for byte as it was, including the damaged variants.
    EXPECT_EQ(read_bytes(live_), file);
  }
}

// The counterpart of the downgrade refusal: with flags 0 and no authenticated slots, a version 1
// log can be created, continued and verified, and it is not upgraded on reopening.
TEST_F(AuditLogFile, VersionOneLogOpensWhenTheKeyFileAllowsIt) {
  AuditLogOptions o = options();
  o.key_file_flags = 0;
  o.authenticated_slots = false;
  create_and_close(o);
  open_and_close(o);
  EXPECT_EQ(sequences(parse_entries(read_bytes(live_))), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  auto report = verify_audit_file(live_, key_);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->clean);
  EXPECT_EQ(report->header.version, 1u);
}

TEST_F(AuditLogFile, CreateRefusesStaleSideFiles) {
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {audit_upgrade_image_path(live_),
       "an incomplete audit upgrade exists beside the new audit path"},
      {generation(1),
       "cannot create a new audit log while retained or malformed rotated generations remain"},
      {live_ + ".01",
       "cannot create a new audit log while retained or malformed rotated generations remain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One byte is enough, as the refusal depends on the side file's presence and name. The `.01`
    // suffix is not a well-formed generation name, yet it blocks creation just like a real
    // generation.
    write_bytes(c.path, Bytes{1});
    auto log = AuditLog::open(options(), key_);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().message(), io_message(c.message));
    EXPECT_FALSE(exists(live_));
    // Clears the way for the next case, so that its refusal can come only from its own side file.
    std::filesystem::remove(c.path);
  }
}

}  // namespace
}  // namespace keldorn::audit_test
