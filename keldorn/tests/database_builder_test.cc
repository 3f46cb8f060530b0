/*
 * Takes DatabaseBuilder through creating and opening databases on disk, with the refusals and
 * clean-up that go with them. A builder collects options and a passphrase, and create_database or
 * open_database then consumes it, so the tests make a new builder for each attempt that should
 * succeed. Closing the database writes the close record and frees the lock, which is why many
 * tests reset the handle before they read files or open again. Failures are checked by message or
 * kind, and often by what is left on disk.
 */
#include "keldorn/database_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "keldorn/tests/audit_test_fixture.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn {
namespace {

using testing::file_size;
using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

class DatabaseBuilderTest : public testing::DatabaseTest {};

TEST_F(DatabaseBuilderTest, OptionChecksComeFirstAndInOrder) {
  struct Case {
    const char* name;
    std::uint64_t cache_size;
    bool passphrase;
    const char* message;
  };
  // The first case breaks both rules at once and must report the cache size, which fixes the order
  // of the checks.
  const Case cases[] = {
      {"cache before passphrase", 0, false, "I/O error: cache_size must be at least 1 page"},
      {"no passphrase", 1, false, "passphrase is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool creating : {false, true}) {
      DatabaseBuilder b(db_path);
      b.options().cache_size = c.cache_size;
      if (c.passphrase) b.set_passphrase(testing::kPassphrase);
      auto r = creating ? std::move(b).create_database() : std::move(b).open_database();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // The checks ran before creation touched the disk.
  EXPECT_FALSE(fs::exists(db_path));
}

TEST_F(DatabaseBuilderTest, AConsumedBuilderKeepsNoPassphrase) {
  auto b = builder();
  EXPECT_TRUE(b.has_passphrase());
  auto r = std::move(b).open_database();  // fails: there is no database yet
  ASSERT_FALSE(r.has_value());
  // std::move is only a cast; open_database itself empties the builder, even when it fails.
  // Reading it afterwards is the point of the test.
  EXPECT_FALSE(b.has_passphrase());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(std::move(b).create_database().error().kind(), StorageErrorKind::PassphraseRequired);
}

TEST_F(DatabaseBuilderTest, KeyFilePathDefaultsBesideTheDatabase) {
  DatabaseBuilder b(db_path);
  EXPECT_EQ(b.key_file_path(), db_path + ".keldorn-keys");
  b.options().key_file_path = dir.file("elsewhere.keys");
  EXPECT_EQ(b.key_file_path(), dir.file("elsewhere.keys"));
}

TEST_F(DatabaseBuilderTest, CreateThenOpenWithTheirAuditRecords) {
  auto db = create();
  ASSERT_TRUE(db);
  EXPECT_EQ(file_size(db_path), 1048576u);
  EXPECT_EQ(file_size(key_path()), 172u);
  EXPECT_EQ(db->key_file_flags(), 3);
  db.reset();
  // Read after the close, since the close record (kind 3) is written then. Kind 1 marks creation
  // and kind 2 an open.
  auto log = audit_test::parse_entries(read_file(audit_path()));
  EXPECT_EQ(audit_test::kinds(log), (std::vector<std::uint16_t>{1, 3}));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].detail, (std::vector<std::uint8_t>{0, 0}));  // byte 0, then the kdf id

  db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->key_file_flags(), 3);
  db.reset();
  log = audit_test::parse_entries(read_file(audit_path()));
  EXPECT_EQ(audit_test::kinds(log), (std::vector<std::uint16_t>{1, 3, 2, 3}));
  // The second session continues the numbering of the first: 1 and 2, then 3 and 4.
  EXPECT_EQ(audit_test::sequences(log), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(DatabaseBuilderTest, AuditingOffWorksFullyAndSkipsTheRotationCheck) {
  auto b = builder(false, /*audit=*/false);
  // Zero rotated files would be refused with auditing on; without a log the value is not checked.
  b.options().max_rotated_files = 0;
  auto db = std::move(b).create_database();
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ((*db)->audit_log(), nullptr);
  // Succeeds without a log, so callers need not ask whether auditing is on.
  EXPECT_TRUE((*db)->append_audit(7, {}).has_value());
  db->reset();
  EXPECT_FALSE(fs::exists(audit_path()));
  auto again = builder(false, false);
  again.options().max_rotated_files = 0;
  auto reopened = std::move(again).open_database();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
}

TEST_F(DatabaseBuilderTest, SecondOpenIsLockedUntilTheFirstCloses) {
  auto db = create();
  ASSERT_TRUE(db);
  // Tried twice, because a failed attempt must not free the lock that the first handle holds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = builder().open_database();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(), "database file is locked by another process");
  }
  db.reset();
  EXPECT_TRUE(open());
}

TEST_F(DatabaseBuilderTest, OpenFromAnotherProcessIsLocked) {
  auto db = create();
  ASSERT_TRUE(db);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, 0 only for DatabaseLocked. Leaving by _exit keeps it
  // from running the destructor of the inherited database, which would otherwise close it from the
  // wrong process.
  if (child == 0) {
    auto r = builder().open_database();
    ::_exit(!r && r.error().kind() == StorageErrorKind::DatabaseLocked ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only if the child ended by exiting and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DatabaseBuilderTest, KeyFileOfTheWrongSizeNamesPathAndSizes) {
  // The returned database is a temporary that closes at the end of this statement, so the lock is
  // free for the open below.
  ASSERT_TRUE(create());
  auto key = read_file(key_path());
  key.pop_back();
  write_file(key_path(), key);
  auto r = builder().open_database();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().message(),
      fmt::format("I/O error: {} has incorrect size: expected 172 bytes, found 171", key_path()));
}

TEST_F(DatabaseBuilderTest, WrongKeyFilesFailAndLeaveBothFilesUntouched) {
  std::uint64_t file_id = 0;
  {
    auto db = create();
    ASSERT_TRUE(db);
    file_id = db->file_id();
  }
  // A key file made for this very file id, holding another root key: it unlocks, and
  // only the key check of the commit in force tells it apart.
  auto pass = std::string_view(testing::kPassphrase);
  // The key file must carry this database's own file id, or the mismatch check would stop it
  // before the root key matters.
  auto forged = crypto::build_key_file(
      std::span(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()), file_id,
      crypto::KdfParams::argon2id(19456, 2, 1));
  ASSERT_TRUE(forged.has_value());
  const auto forged_image = forged->file.image();
  // Another database's key file, moved in beside this one.
  testing::ScratchDir other_dir;
  {
    DatabaseBuilder other(other_dir.file("other.db"));
    other.options().argon2_preset = 0;
    other.set_passphrase(testing::kPassphrase);
    ASSERT_TRUE(std::move(other).create_database().has_value());
  }
  // Taken once the database is closed, as the reference for proving that a refused open writes
  // nothing.
  const auto db_before = read_file(db_path);
  const auto own_key = read_file(key_path());
  // One flipped bit makes the Argon2 memory cost 8 GiB: refused before it is paid.
  auto costly_key = own_key;
  // Flipping the top bit of this byte changes the memory cost by 2^23 KiB, which is 8 GiB.
  costly_key[34] ^= 0x80;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> key;
    std::string_view passphrase;
    StorageErrorKind kind;
  };
  const Case cases[] = {
      {"wrong passphrase", own_key, "not it", StorageErrorKind::BadPassphrase},
      {"another database's key file", read_file(other_dir.file("other.db.keldorn-keys")),
       testing::kPassphrase, StorageErrorKind::KeyFileMismatch},
      {"same file id, another root key",
       std::vector<std::uint8_t>(forged_image.begin(), forged_image.end()), testing::kPassphrase,
       StorageErrorKind::BadPassphrase},
      {"flipped memory cost", costly_key, testing::kPassphrase, StorageErrorKind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case installs its own key file, so nothing has to be restored between rounds.
    write_file(key_path(), c.key);
    auto b = builder();
    b.set_passphrase(c.passphrase);
    auto r = std::move(b).open_database();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    // A refused open must not rewrite the key file either, for example to add flags.
    EXPECT_EQ(read_file(key_path()), c.key);
    EXPECT_EQ(read_file(db_path), db_before);
  }
}

TEST_F(DatabaseBuilderTest, StaleSideFilesRefuseCreationEvenWithAuditingOff) {
  struct Case {
    const char* label;
    std::string path;
    bool directory;
  };
  const Case cases[] = {
      {"key file", db_path + ".keldorn-keys", false},
      {"audit log", db_path + ".keldorn-audit", false},
      {"audit rotation journal", db_path + ".keldorn-audit.rotation-work", true},
      {"audit upgrade image", db_path + ".keldorn-audit.upgrade", false},
      {"region key store", dir.file("mem.keldorn-regions"), false},
      {"atom key store", dir.file("mem.keldorn-atomkeys"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.directory) {
      fs::create_directory(c.path);
    } else {
      write_file(c.path, {9});
    }
    // Creation without auditing must also stop at old audit files, not just at old keys.
    for (bool audit : {true, false}) {
      auto r = builder(false, audit).create_database();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().io_kind(), platform::OsErrorKind::AlreadyExists);
      // Compares the start alone, so the message may go on after the path.
      EXPECT_TRUE(r.error().message().starts_with(
          fmt::format("I/O error: {} already exists at {}", c.label, c.path)))
          << r.error().message();
    }
    EXPECT_FALSE(fs::exists(db_path));
    // Otherwise this file could be reported in place of the next case's.
    fs::remove_all(c.path);
  }
}

TEST_F(DatabaseBuilderTest, CreatingOverAnExistingDatabaseIsRefused) {
  ASSERT_TRUE(create());
  auto r = builder().create_database();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("I/O error: database file already exists at {}", db_path));
  EXPECT_TRUE(open());  // the first database is unharmed
}

TEST_F(DatabaseBuilderTest, FailedCreationLeavesNothingBehind) {
  const char* steps[] = {"database file created", "key file written", "transaction manager created",
                         "append-marker-written"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    auto b = builder();
    std::string wanted = step;
    // Returning true injects a fault at that step, and matching by substring lets the step text
    // hold more than the wanted words. The hook owns its copy of the name, so it does not depend
    // on the loop variable.
    b.options().fault_hook = [wanted](std::string_view at) {
      return at.find(wanted) != std::string_view::npos;
    };
    auto r = std::move(b).create_database();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("injected fault"), std::string::npos) << r.error().message();
    // The whole directory is checked, so a forgotten key file, log or temporary file would show up
    // as well.
    EXPECT_TRUE(fs::is_empty(fs::path(db_path).parent_path()));
  }
}

TEST_F(DatabaseBuilderTest, ShortDatabaseFileIsExtendedToOneMebibyte) {
  ASSERT_TRUE(create());
  // Cuts the file from 1048576 to 65536 bytes; the next open has to grow it back.
  fs::resize_file(db_path, 65536);
  auto db = open();
  ASSERT_TRUE(db);
  EXPECT_EQ(file_size(db_path), 1048576u);
}

TEST_F(DatabaseBuilderTest, MissingDatabaseFileIsNotFound) {
  // Opening does not fall back to creating the database.
  auto r = builder().open_database();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().io_kind(), platform::OsErrorKind::NotFound);
}

TEST_F(DatabaseBuilderTest, RegionKeysAreKeptOnlyWhenAsked) {
  auto db = create(/*region_keys=*/true);
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->has_region_keys());
  EXPECT_EQ(db->region_wrap_key().size(), 32u);
  db.reset();
  // Keeping the region keys is a choice of each open: the database was created with them, yet this
  // session holds none and the wrap key is empty.
  db = open(/*region_keys=*/false);
  ASSERT_TRUE(db);
  EXPECT_FALSE(db->has_region_keys());
  EXPECT_TRUE(db->region_wrap_key().empty());
}

}  // namespace
}  // namespace keldorn
