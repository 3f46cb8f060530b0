/*
 * Tests how the audit log moves its live file into numbered generations, and how it recovers when
 * that move is interrupted. Most of the logs come from grow with a rotation limit so low that an
 * append rotates whenever the live file already holds an entry. Snapshots taken before and after a
 * fault or a crash show whether the rotation was undone or completed, and verify_audit_log then
 * checks the chain across the files. Other tests feed the generation listing and the rotation
 * records malformed input and compare the exact errors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "keldorn/audit_generations.h"
#include "keldorn/audit_rotation_record.h"
#include "keldorn/audit_rotation_recovery.h"
#include "keldorn/audit_verify.h"
#include "keldorn/tests/audit_test_fixture.h"

namespace keldorn::audit_test {
namespace {

class AuditRotation : public AuditTest {
 protected:
  // Rotates on every append once the live file holds an entry.
  AuditLogOptions small(std::uint32_t retention = 3) const {
    AuditLogOptions o = options();
    // The limit equals the header size, so size alone would allow rotation even for an empty log.
    // The presence of an entry is what decides, as LiveFileWithoutEntriesIsNotRotated checks.
    o.rotate_at_bytes = 64;
    o.max_rotated_files = retention;
    return o;
  }

  // Creates a log and appends until `appends` entries exist in all.
  std::unique_ptr<AuditLog> grow(const AuditLogOptions& o, int appends) {
    auto log = open(o);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded
    // here, the loop guards against null, and callers assert on the returned pointer.
    EXPECT_TRUE(log);
    for (int i = 0; i < appends && log; ++i) {
      // With enough retention each file ends up with one entry: four appends leave entry 4 in the
      // live file and 3, 2 and 1 in .1, .2 and .3.
      auto r = log->append(i == 0 ? kAuditKindCreated : kAuditKindOpened, Bytes(2, 0));
      EXPECT_TRUE(r) << r.error().message();
    }
    if (log) log->mark_first_entry_written();
    return log;
  }

  // Every file of the log, by name, with its contents.
  std::map<std::string, Bytes> snapshot() const {
    std::map<std::string, Bytes> out;
    // The walk includes files inside the rotation work directory, but an empty directory leaves no
    // trace in the map. Tests therefore check separately that the work path is gone.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) {
        out[std::filesystem::relative(entry.path(), dir_).string()] = read_bytes(entry.path());
      }
    }
    return out;
  }

  std::vector<std::uint32_t> generation_numbers() const {
    auto list = list_audit_generations(live_);
    EXPECT_TRUE(list);
    std::vector<std::uint32_t> out;
    // The live file is listed as number 0.
    for (const auto& g : list->generations) out.push_back(g.number);
    return out;
  }
};

TEST_F(AuditRotation, RetentionThreeKeepsLiveAndThreeGenerations) {
  auto log = grow(small(3), 4);  // live + .1 .. .3, each holding one entry
  ASSERT_TRUE(log);
  EXPECT_EQ(generation_numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // These copies are taken before the next rotation so that each can be compared with the file one
  // number higher afterwards. The old .3, holding entry 1, is the one that falls out.
  Bytes old0 = read_bytes(live_), old1 = read_bytes(generation(1)),
        old2 = read_bytes(generation(2));
  ASSERT_TRUE(log->append(kAuditKindClosed, {}));
  EXPECT_EQ(generation_numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(read_bytes(generation(1)), old0);
  EXPECT_EQ(read_bytes(generation(2)), old1);
  EXPECT_EQ(read_bytes(generation(3)), old2);
  EXPECT_FALSE(exists(audit_rotation_work_path(live_)));
  EXPECT_FALSE(exists(generation(4)));

  Bytes fresh = read_bytes(live_);
  Bytes prev = read_bytes(generation(1));
  // The new header's seed must equal the last 32 bytes of .1, which are the tag of its final
  // entry.
  EXPECT_EQ(Bytes(fresh.begin() + 32, fresh.begin() + 64), Bytes(prev.end() - 32, prev.end()));
  EXPECT_EQ(sequences(parse_entries(fresh)), (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(get_u64_le(&fresh[24]), 1u);

  auto chain = verify_audit_log(live_, key_);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->clean);
  // The chain now holds entries 2 to 5. Losing entry 1 to retention does not make it unclean.
  EXPECT_EQ(chain->first_sequence, 2u);
  EXPECT_EQ(chain->last_sequence, 5u);
}

TEST_F(AuditRotation, RetentionOneKeepsOnlyTheFormerLiveFile) {
  auto log = grow(small(1), 3);
  ASSERT_TRUE(log);
  EXPECT_EQ(generation_numbers(), (std::vector<std::uint32_t>{0, 1}));
  // Three appends put entry 3 in the live file and 2 in .1; entry 1 is gone with the generation
  // that held it.
  EXPECT_EQ(sequences(parse_entries(read_bytes(generation(1)))), (std::vector<std::uint64_t>{2}));
}

TEST_F(AuditRotation, LiveFileWithoutEntriesIsNotRotated) {
  auto log = open(small());
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append(kAuditKindCreated, Bytes(2, 0)));  // size 64 but no entry yet
  EXPECT_EQ(generation_numbers(), (std::vector<std::uint32_t>{0}));
}

TEST_F(AuditRotation, VersionOneRotationStartsFromZeros) {
  AuditLogOptions o = small();
  // Both settings are switched off together, and the header then carries version 1.
  o.key_file_flags = 0;
  o.authenticated_slots = false;
  auto log = grow(o, 3);
  ASSERT_TRUE(log);
  Bytes fresh = read_bytes(live_);
  EXPECT_EQ(get_u32_le(&fresh[4]), 1u);
  // A version 1 file takes no seed from the file before it, yet verification still counts the
  // entries of all three files.
  EXPECT_EQ(Bytes(fresh.begin() + 32, fresh.begin() + 64), Bytes(32, 0));
  auto chain = verify_audit_log(live_, key_);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->clean);
  EXPECT_EQ(chain->entry_count, 3u);
}

TEST_F(AuditRotation, StrayNonCanonicalGenerationStopsRotation) {
  auto log = grow(small(), 1);
  ASSERT_TRUE(log);
  // The live file holds an entry, so the next append has to rotate and therefore meets this name.
  write_bytes(live_ + ".01", Bytes{1});
  auto before = snapshot();
  auto r = log->append(kAuditKindClosed, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            io_message("audit generations are missing, malformed, or non-contiguous"));
  EXPECT_TRUE(log->poisoned());
  // The refusal comes before any file is moved, and the log is poisoned even though nothing on
  // disk changed.
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(exists(audit_rotation_work_path(live_)));
}

TEST_F(AuditRotation, GenerationListing) {
  write_bytes(live_, Bytes(64, 0));
  struct Case {
    std::string suffix;
    bool directory;
    bool malformed;
    std::vector<std::uint32_t> numbers;
  };
  // A suffix made up wholly of digits must be a canonical number from 1 to 4294967295, so .0, .01
  // and .4294967296 are malformed. Suffixes with other characters, such as .1a, are ignored. A
  // directory under a valid number is malformed too and is left out of the list. A gap is not
  // malformed at this level: 0 and 4294967295 are simply both listed.
  const std::vector<Case> cases = {
      {".1", false, false, {0, 1}},      {".01", false, true, {0}},
      {".0", false, true, {0}},          {".1a", false, false, {0}},
      {".x", false, false, {0}},         {".4294967295", false, false, {0, 4294967295u}},
      {".4294967296", false, true, {0}}, {".2", true, true, {0}},
      {".upgrade", false, false, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    std::string path = live_ + c.suffix;
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else {
      write_bytes(path, Bytes{1});
    }
    auto list = list_audit_generations(live_);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->malformed, c.malformed);
    std::vector<std::uint32_t> numbers;
    for (const auto& g : list->generations) numbers.push_back(g.number);
    EXPECT_EQ(numbers, c.numbers);
    std::filesystem::remove(path);
  }
  // A symbolic link counts as malformed even though its target is a regular file.
  auto link = live_ + ".3";
  std::filesystem::create_symlink(live_, link);
  auto list = list_audit_generations(live_);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->malformed);
}

TEST_F(AuditRotation, RecordChecks) {
  std::string work = audit_rotation_work_path(live_);
  std::filesystem::create_directory(work);
  crypto::HmacSha256 keyed(key_);
  RotationRecord record{.rotation_id = 9, .time = 7, .retention = 3, .generations = {0, 1}};
  ASSERT_TRUE(write_rotation_record(work, RotationRecordKind::Prepared, record, keyed));
  const Bytes good = read_bytes(rotation_record_path(work, RotationRecordKind::Prepared));
  // The record has 68 fixed bytes plus 4 for each generation number, here two.
  ASSERT_EQ(good.size(), 68u + 8);
  auto read = read_rotation_record(work, RotationRecordKind::Prepared, keyed);
  // The outer value reports whether reading worked, the inner one whether a record exists.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, record);

  // Encodes a record afresh with the same key, so that its content is the only thing wrong with
  // it. Changing bytes in place would also break the authentication.
  auto resealed = [&](RotationRecord r) {
    return encode_rotation_record(r, RotationRecordKind::Prepared, keyed);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  Bytes last_byte = good;
  last_byte.back() ^= 1;
  Bytes count = good;
  count[32] = 3;  // claims three generations, holds two
  Bytes magic = good;
  magic[7] = 'X';
  Bytes version = good;
  version[8] = 2;
  // Each damaged record has to give its own message. A wrong magic, version or count is reported
  // as such although the edit also spoils the authentication, so those checks must come first.
  const std::vector<Case> cases = {
      {"truncated", Bytes(good.begin(), good.begin() + 67), "audit rotation record is truncated"},
      {"magic", magic, "audit rotation record has invalid magic"},
      {"committed magic", encode_rotation_record(record, RotationRecordKind::Committed, keyed),
       "audit rotation record has invalid magic"},
      {"version", version, "audit rotation record has unknown version"},
      {"count", count, "audit rotation record has inconsistent generation count"},
      {"last byte", last_byte, "audit rotation record authentication failed"},
      {"zero retention", resealed({9, 7, 0, {0, 1}}), "audit rotation record has zero retention"},
      {"empty list", resealed({9, 7, 3, {}}),
       "audit rotation record has an invalid generation list"},
      {"not from 0", resealed({9, 7, 3, {1, 2}}),
       "audit rotation record has an invalid generation list"},
      {"gap", resealed({9, 7, 3, {0, 2}}), "audit rotation record has an invalid generation list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(rotation_record_path(work, RotationRecordKind::Prepared), c.bytes);
    auto r = read_rotation_record(work, RotationRecordKind::Prepared, keyed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), io_message(c.message));
  }
  // A missing record is a success with an empty value, which lets recovery tell "not written yet"
  // from "unreadable".
  auto absent = read_rotation_record(work, RotationRecordKind::Committed, keyed);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
}

TEST_F(AuditRotation, StrayArtifactStopsRecovery) {
  auto log = grow(small(), 2);
  ASSERT_TRUE(log);
  log.reset();
  std::string work = audit_rotation_work_path(live_);
  std::filesystem::create_directory(work);
  // Recovery refuses a name it does not know in the work directory, and the error gives the full
  // path.
  write_bytes(work + "/stray", Bytes{1});
  auto reopened = AuditLog::open(small(), key_);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(),
            io_message("unexpected audit rotation artifact: " + work + "/stray"));
}

TEST_F(AuditRotation, WorkPathThatIsAFileIsRefused) {
  create_and_close();
  write_bytes(audit_rotation_work_path(live_), Bytes{1});
  auto reopened = AuditLog::open(options(), key_);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(), io_message("audit rotation work path is not a directory"));
}

TEST_F(AuditRotation, FailureBeforeTheCommitPointRollsBackAtOnce) {
  for (std::string step :
       {"rotation-staged-0", "rotation-staged-2", "rotation-new-published", "rotation-published-1",
        "rotation-live-opened", "rotation-committed-temp-created"}) {
    SCOPED_TRACE(step);
    bool armed = false;
    AuditLogOptions o = small();
    // The hook captures armed by reference and stays quiet while grow performs its own two
    // rotations. Only the append under test meets the fault.
    o.fault_hook = [&](std::string_view s) { return armed && s == step; };
    auto log = grow(o, 3);
    ASSERT_TRUE(log);
    auto before = snapshot();
    armed = true;
    auto r = log->append(kAuditKindClosed, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), io_message("injected fault at " + step));
    EXPECT_TRUE(log->poisoned());
    // The failed append undoes its own rotation, so the files already match without a reopen. The
    // log object stays poisoned and has to be replaced.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(exists(audit_rotation_work_path(live_)));
    log.reset();
    open_and_close(small());
    auto chain = verify_audit_log(live_, key_);
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->clean);
    // The failed entry used up no number: after entry 3, the open and the close write 4 and 5.
    EXPECT_EQ(chain->last_sequence, 5u);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
}

// A crash at each step of the staging protocol and its clean-up, simulated by ending
// a child process there. The next open must leave the files either exactly as before
// the rotation (rolled back) or rotated (finished), and the chain must verify.
TEST_F(AuditRotation, CrashAtEveryStepIsResolvedByTheNextOpen) {
  // The fast style forks without running the test binary again, so the child works in the
  // directory prepared here. The threadsafe style would start the test over with a new directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  enum class Outcome { RolledBack, Finished };
  struct Case {
    const char* step;
    Outcome outcome;
  };
  // The commit point is the step "rotation-committed". Up to and including the temporary file for
  // the committed record the old state wins; from there on recovery completes the rotation.
  const std::vector<Case> cases = {
      {"rotation-work-created", Outcome::RolledBack},
      {"rotation-new-created", Outcome::RolledBack},
      {"rotation-prepared-temp-created", Outcome::RolledBack},
      {"rotation-prepared", Outcome::RolledBack},
      {"rotation-staged-0", Outcome::RolledBack},
      {"rotation-staged-1", Outcome::RolledBack},
      {"rotation-staged-2", Outcome::RolledBack},
      {"rotation-staged-3", Outcome::RolledBack},
      {"rotation-new-published", Outcome::RolledBack},
      {"rotation-published-0", Outcome::RolledBack},
      {"rotation-published-1", Outcome::RolledBack},
      {"rotation-published-2", Outcome::RolledBack},
      {"rotation-live-opened", Outcome::RolledBack},
      {"rotation-committed-temp-created", Outcome::RolledBack},
      {"rotation-committed", Outcome::Finished},
      {"rotation-verified", Outcome::Finished},
      {"rotation-prepared-removed", Outcome::Finished},
      {"rotation-committed-removed", Outcome::Finished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    {
      // The inner scope destroys this log before the child opens the same files.
      auto log = grow(small(3), 4);
      ASSERT_TRUE(log);
    }
    auto before = snapshot();
    std::string step = c.step;
    EXPECT_EXIT(
        {
          AuditLogOptions o = small(3);
          o.fault_hook = [&](std::string_view s) {
            // _exit skips destructors, so no rollback runs in the child and the files stay as the
            // step left them. Code 0 means the step was reached, 2 that the open failed and 3 that
            // the append returned without meeting the step.
            if (s == step) ::_exit(0);
            return false;
          };
          auto log = AuditLog::open(o, key_);
          if (!log) ::_exit(2);
          (void)(*log)->append(kAuditKindClosed, {});
          ::_exit(3);
        },
        ::testing::ExitedWithCode(0), "");

    // The recovery an append or open runs.
    ASSERT_TRUE(resolve_rotation_work(live_, crypto::HmacSha256(key_)));
    EXPECT_FALSE(exists(audit_rotation_work_path(live_)));
    // The files are examined before the log is opened for writing, since open_and_close rotates
    // again and would blur the difference between the two outcomes.
    auto after = snapshot();
    EXPECT_EQ(generation_numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    if (c.outcome == Outcome::RolledBack) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after["mem.db.keldorn-audit.1"], before["mem.db.keldorn-audit"]);
      EXPECT_EQ(after["mem.db.keldorn-audit.2"], before["mem.db.keldorn-audit.1"]);
      EXPECT_EQ(after["mem.db.keldorn-audit.3"], before["mem.db.keldorn-audit.2"]);
      // The crash came before the entry was written, so a completed rotation leaves a live file
      // with no entries.
      EXPECT_EQ(parse_entries(after["mem.db.keldorn-audit"]).size(), 0u);
    }
    open_and_close(small(3));
    auto chain = verify_audit_log(live_, key_);
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->clean) << chain->broken_generation << " " << chain->broken_at;
    // Both outcomes continue from entry 4, so the open and the close write 5 and 6 either way.
    EXPECT_EQ(chain->last_sequence, 6u);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
}

TEST_F(AuditRotation, DisagreeingRecordsStopRecovery) {
  auto log = grow(small(), 2);
  ASSERT_TRUE(log);
  log.reset();
  std::string work = audit_rotation_work_path(live_);
  std::filesystem::create_directory(work);
  crypto::HmacSha256 keyed(key_);
  RotationRecord record{.rotation_id = 1, .time = 2, .retention = 3, .generations = {0, 1}};
  ASSERT_TRUE(write_rotation_record(work, RotationRecordKind::Prepared, record, keyed));
  // Each record is valid by itself and they differ in the id alone. Recovery reports the conflict
  // instead of choosing one of them.
  record.rotation_id = 5;
  ASSERT_TRUE(write_rotation_record(work, RotationRecordKind::Committed, record, keyed));
  auto r = resolve_rotation_work(live_, keyed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            io_message("audit rotation prepared and committed records disagree"));
}

}  // namespace
}  // namespace keldorn::audit_test
