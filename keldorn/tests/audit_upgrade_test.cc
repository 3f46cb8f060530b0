/*
 * Drives record_audit_format_flags against real files: the call moves a version-1 audit log to
 * version 2 and sets the matching bits in the key file. The fixture keeps one key file and its MAC
 * key in memory; write_key_file puts it on disk, request() packs the same state for the call, and
 * key_file_on_disk reads the result back. The tests compare bytes from before and after, expect a
 * refusal while recovery is pending, and end a child process midway to check that a reopen
 * completes the work.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "keldorn-crypto/key_file.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn/audit_format_flags.h"
#include "keldorn/audit_verify.h"
#include "keldorn/tests/audit_test_fixture.h"

namespace keldorn::audit_test {
namespace {

class AuditUpgrade : public AuditTest {
 protected:
  void SetUp() override {
    AuditTest::SetUp();
    const std::string passphrase = "correct horse";
    // The cost settings are tiny, so building a key file for each test stays cheap. A fatal
    // failure in SetUp makes gtest skip the test body, so no test runs on a half-built fixture.
    auto built = crypto::build_key_file(
        std::span(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()),
        kFileId, crypto::KdfParams::argon2id(8, 1, 1));
    ASSERT_TRUE(built);
    key_file_ = built->file;
    mac_key_ = crypto::derive_keyfile_mac_key(built->keys.mac_key.span());
    key_path_ = dir_ + "/mem.keldorn-key";
  }

  // A key file on disk with the given flags.
  void write_key_file(std::uint16_t flags) {
    // The flags stay in key_file_ as well, so a later request() describes the key file that is on
    // disk.
    key_file_.flags = flags;
    auto image = key_file_.image();
    write_bytes(key_path_, Bytes(image.begin(), image.end()));
  }

  crypto::KeyFile key_file_on_disk() const {
    Bytes bytes = read_bytes(key_path_);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(bytes.size(), crypto::kKeyFileSize);
    std::array<std::uint8_t, crypto::kKeyFileSize> image{};
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return crypto::KeyFile::decode(image);
  }

  // Carries key_file_ as write_key_file last left it and a span into mac_key_, so a request must
  // not outlive the fixture. Once the file on disk has been rewritten this copy is behind, and
  // r.key_file has to be replaced before another call.
  AuditFormatFlagsRequest request() const {
    AuditFormatFlagsRequest r;
    r.authenticated_slots = true;
    r.key_file_path = key_path_;
    r.key_file = key_file_;
    r.key_file_mac_key = mac_key_.span();
    return r;
  }

  AuditLogOptions v1_options() const {
    AuditLogOptions o = options();
    // Zero flags together with unauthenticated slots are what give the log a version-1 header.
    o.key_file_flags = 0;
    o.authenticated_slots = false;
    return o;
  }

  // A version-1 log with four entries, as an older release left it.
  void make_v1_log() {
    // Two sessions of two entries each: created and closed, then opened and closed.
    create_and_close(v1_options());
    open_and_close(v1_options());
  }

  crypto::KeyFile key_file_;
  crypto::SecretBuffer mac_key_;
  std::string key_path_;
};

TEST_F(AuditUpgrade, VersionOneLogIsUpgradedAndTheKeyFileGetsBothBits) {
  make_v1_log();
  write_key_file(crypto::kKeyFileFlagV1Binding);
  const Bytes before = read_bytes(live_);

  AuditLogOptions o = options();
  o.key_file_flags = crypto::kKeyFileFlagV1Binding;
  auto log = open(o);
  ASSERT_TRUE(log);
  auto recorded = record_audit_format_flags(log.get(), request());
  ASSERT_TRUE(recorded) << recorded.error().message();
  // 3 is bit 0 (kKeyFileFlagV1Binding, set beforehand) plus bit 1, which goes with the version-2
  // header.
  EXPECT_EQ(recorded->flags, 3);
  EXPECT_EQ(log->version(), 2u);
  // The log object must keep working on the upgraded file: after sequences 1 to 4 this entry gets
  // 5.
  ASSERT_TRUE(log->append(kAuditKindOpened, {}));
  log.reset();

  Bytes after = read_bytes(live_);
  EXPECT_EQ(get_u32_le(&after[4]), 2u);
  EXPECT_EQ(Bytes(after.begin() + 32, after.begin() + 64), Bytes(32, 0));
  EXPECT_EQ(get_u64_le(&after[24]), 5u);
  EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 24),
            Bytes(before.begin() + 8, before.begin() + 24));
  // Entries start at byte 64 and must survive byte for byte. The range ends at the old size
  // because the entry appended above lies beyond it.
  EXPECT_EQ(Bytes(after.begin() + 64, after.begin() + static_cast<long>(before.size())),
            Bytes(before.begin() + 64, before.end()));
  auto verified = verify_audit_file(live_, key_);
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->clean);
  EXPECT_EQ(verified->last_sequence, 5u);

  crypto::KeyFile on_disk = key_file_on_disk();
  EXPECT_EQ(on_disk.flags, 3);
  EXPECT_TRUE(crypto::check_key_file_mac(on_disk, mac_key_.span()));

  // Putting the old version-1 file back is now a downgrade.
  write_bytes(live_, before);
  // What exposes the old log is bit 1 in the key file, so the open has to be given the flags now
  // on disk.
  o.key_file_flags = on_disk.flags;
  auto downgraded = AuditLog::open(o, key_);
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().message(),
            io_message("audit-log downgrade detected: this database requires a v2 audit header"));
}

TEST_F(AuditUpgrade, WhatIsRewritten) {
  struct Case {
    const char* name;
    bool audit;
    std::uint16_t flags;
    bool authenticated;
    std::uint16_t expected_flags;
    bool key_file_rewritten;
  };
  // Authenticated slots call for bit 0, and an open log on top of that for bit 1. The key file is
  // rewritten only when a needed bit is absent: stored 1 with a log becomes 3, stored 0 without a
  // log becomes 1, and legacy slots leave 0 alone.
  const std::vector<Case> cases = {
      {"v2 log, key file lacks bit 1", true, 1, true, 3, true},
      {"v2 log, bits already set", true, 3, true, 3, false},
      {"auditing off, bit 0 missing", false, 0, true, 1, true},
      {"auditing off, bit 0 set", false, 1, true, 1, false},
      {"legacy commit slots", true, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write_key_file(c.flags);
    const Bytes key_before = read_bytes(key_path_);
    std::unique_ptr<AuditLog> log;
    AuditLogOptions o = options();
    o.key_file_flags = c.flags;
    o.authenticated_slots = c.authenticated;
    // With auditing off the log stays null, and the call below deals with the key file alone.
    if (c.audit) {
      create_and_close(o);
      log = open(o);
      ASSERT_TRUE(log);
    }
    // None of these cases may touch the log: two are at version 2 already, and legacy slots ask
    // for no upgrade.
    const Bytes log_before = c.audit ? read_bytes(live_) : Bytes{};
    AuditFormatFlagsRequest r = request();
    r.authenticated_slots = c.authenticated;
    auto recorded = record_audit_format_flags(log.get(), r);
    ASSERT_TRUE(recorded) << recorded.error().message();
    EXPECT_EQ(recorded->flags, c.expected_flags);
    EXPECT_EQ(key_file_on_disk().flags, c.expected_flags);
    EXPECT_EQ(read_bytes(key_path_) != key_before, c.key_file_rewritten);
    if (c.audit) {
      EXPECT_EQ(read_bytes(live_), log_before);
    }
  }
}

TEST_F(AuditUpgrade, LeftoverTemporaryKeyFileDoesNotBlockTheRewrite) {
  write_key_file(0);
  for (int n = 0; n < 8; ++n) {
    // Occupies eight names of the form path.tmp.pid.n under this process's own pid, so the rewrite
    // has to get past them. With no log passed, bit 0 is the one bit to add, hence flags 1.
    write_bytes(fmt::format("{}.tmp.{}.{}", key_path_, ::getpid(), n), Bytes{1});
  }
  auto recorded = record_audit_format_flags(nullptr, request());
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(key_file_on_disk().flags, 1);
}

TEST_F(AuditUpgrade, RefusesAnUnhealthyLog) {
  make_v1_log();
  write_key_file(1);
  AuditLogOptions o = options();
  o.key_file_flags = 1;
  // The log is opened before the leftovers are planted, since opening is the step that performs
  // recovery, as the messages say.
  auto log = open(o);
  ASSERT_TRUE(log);
  struct Case {
    std::string path;
    bool directory;
    std::string message;
  };
  const std::vector<Case> cases = {
      {audit_rotation_work_path(live_), true,
       "audit rotation recovery is pending; reopen the database before verification"},
      {audit_upgrade_image_path(live_), false,
       "audit upgrade recovery is pending; reopen the database before verification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.directory) {
      std::filesystem::create_directory(c.path);
    } else {
      write_bytes(c.path, Bytes{1});
    }
    auto recorded = record_audit_format_flags(log.get(), request());
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().message(), io_message(c.message));
    // Clears the way for the next case, which must be refused for its own leftover and not for
    // this one.
    std::filesystem::remove(c.path);
  }
  // The refusal comes before the key file is rewritten: bit 1 is still absent.
  EXPECT_EQ(key_file_on_disk().flags, 1);
}

// A crash at every step of the upgrade and of the key-file rewrite: the next open and
// format step always end with a version-2 log holding every former entry and a key
// file with both bits.
TEST_F(AuditUpgrade, CrashAtEveryStepIsFinishedByTheNextOpen) {
  // The fast style forks right at the statement, so the child works on the files prepared in this
  // round. The threadsafe style would run the test again from its start in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (std::string step : {"upgrade-image-created", "upgrade-image-written", "upgrade-live-closed",
                           "upgrade-renamed", "key-file-temp-written"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    make_v1_log();
    write_key_file(1);
    // Leaves out the 64-byte header, which the upgrade changes.
    const Bytes entries_before = [&] {
      Bytes b = read_bytes(live_);
      return Bytes(b.begin() + 64, b.end());
    }();
    AuditLogOptions o = options();
    o.key_file_flags = 1;
    // The exit code tells how the child ended: 0 at the wanted step, 2 if the log did not open, 3
    // if the call returned without reaching the step. A misspelled step name therefore fails the
    // test.
    EXPECT_EXIT(
        {
          auto log = AuditLog::open(o, key_);
          if (!log) ::_exit(2);
          AuditFormatFlagsRequest r = request();
          r.fault_hook = [&](std::string_view s) {
            // _exit runs no destructors, so nothing is tidied up, much as in a crash.
            if (s == step) ::_exit(0);
            return false;
          };
          (void)record_audit_format_flags(log->get(), r);
          ::_exit(3);
        },
        ::testing::ExitedWithCode(0), "");

    crypto::KeyFile on_disk = key_file_on_disk();
    o.key_file_flags = on_disk.flags;
    auto log = open(o);
    ASSERT_TRUE(log);
    AuditFormatFlagsRequest r = request();
    // request() still holds the key file from before the crash; a restarted program would go by
    // the one on disk.
    r.key_file = on_disk;
    auto recorded = record_audit_format_flags(log.get(), r);
    ASSERT_TRUE(recorded) << recorded.error().message();
    EXPECT_EQ(recorded->flags, 3);
    EXPECT_EQ(log->version(), 2u);
    log.reset();
    Bytes after = read_bytes(live_);
    // Equality up to the end of the file also shows that neither recovery nor upgrade added an
    // entry.
    EXPECT_EQ(Bytes(after.begin() + 64, after.end()), entries_before);
    EXPECT_FALSE(exists(audit_upgrade_image_path(live_)));
    EXPECT_EQ(key_file_on_disk().flags, 3);
  }
}

}  // namespace
}  // namespace keldorn::audit_test
