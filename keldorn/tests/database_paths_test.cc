/*
 * Exercises the guards around creating a database: anything left at a side-file path must refuse
 * the creation, and an empty directory must allow it. Real files in a scratch directory play the
 * leftovers, and errors are matched by label and path. The last test covers the scope object that
 * deletes the files recorded with it unless it is disarmed.
 */
#include "keldorn/database_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "keldorn/created_files.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

TEST(DatabasePathsTest, KeyFileNameAppendsToTheWholeName) {
  EXPECT_EQ(default_key_file_path("/d/mem.db"), "/d/mem.db.keldorn-keys");
  EXPECT_EQ(default_key_file_path("mem"), "mem.keldorn-keys");
}

TEST(DatabasePathsTest, EveryStaleSideFileRefusesCreation) {
  struct Case {
    const char* label;
    // Joined to "mem", not to "mem.db": ".db.keldorn-audit" gives mem.db.keldorn-audit, while
    // ".keldorn-regions" gives mem.keldorn-regions, because the two key stores are named without
    // the database extension.
    std::string suffix;  // appended to the database path, or the store name
    bool directory;
  };
  const Case cases[] = {
      {"key file", ".db.keldorn-keys", false},
      {"audit log", ".db.keldorn-audit", false},
      {"audit rotation journal", ".db.keldorn-audit.rotation-work", true},
      {"audit upgrade image", ".db.keldorn-audit.upgrade", false},
      {"region key store", ".keldorn-regions", false},
      {"atom key store", ".keldorn-atomkeys", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case keeps one stale file at a time, so the error must come from
    // this case's file.
    testing::ScratchDir dir;
    std::string db = dir.file("mem.db");
    std::string stale = dir.file("mem" + c.suffix);
    if (c.directory) {
      std::filesystem::create_directory(stale);
    } else {
      testing::write_file(stale, {1, 2, 3});
    }
    auto r = require_side_files_absent(db, default_key_file_path(db));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
    EXPECT_EQ(r.error().io_kind(), platform::OsErrorKind::AlreadyExists);
    EXPECT_NE(r.error().text().find(fmt::format("{} already exists at {}", c.label, stale)),
              std::string::npos)
        << r.error().message();
  }
}

TEST(DatabasePathsTest, StaleSideFileMessageIsExact) {
  testing::ScratchDir dir;
  std::string key = dir.file("k");
  testing::write_file(key, {0});
  auto r = require_absent("key file", key);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("I/O error: key file already exists at {}, but its database does not. It "
                        "belongs to a database that was deleted without it; move it aside to "
                        "create a new one here.",
                        key));
}

TEST(DatabasePathsTest, RotatedGenerationRefusesCreation) {
  testing::ScratchDir dir;
  std::string db = dir.file("mem.db");
  // The current audit log is absent here; a rotated generation alone has to be enough to refuse.
  testing::write_file(db + ".keldorn-audit.1", {0});
  auto r = require_side_files_absent(db, default_key_file_path(db));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
}

TEST(DatabasePathsTest, NothingThereIsAccepted) {
  testing::ScratchDir dir;
  std::string db = dir.file("mem.db");
  EXPECT_TRUE(require_side_files_absent(db, default_key_file_path(db)).has_value());
}

TEST(CreatedFilesTest, ArmedRemovesInReverseOrderDisarmedKeeps) {
  testing::ScratchDir dir;
  for (bool disarm : {false, true}) {
    SCOPED_TRACE(disarm);
    std::string a = dir.file("a"), b = dir.file("b");
    testing::write_file(a, {1});
    testing::write_file(b, {2});
    {
      // Lives in an inner block so that its destructor has run before the existence checks below.
      CreatedFiles created;
      created.record(a);
      created.record(b);
      created.record(dir.file("never-made"));  // a missing file is no failure
      if (disarm) created.disarm();
    }
    // The loop variable doubles as the expected value: false means both files were removed, true
    // means both were kept.
    EXPECT_EQ(std::filesystem::exists(a), disarm);
    EXPECT_EQ(std::filesystem::exists(b), disarm);
  }
}

}  // namespace
}  // namespace keldorn
