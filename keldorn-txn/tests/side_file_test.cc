// Side-file helpers: what each opens, writes and refuses, and what it leaves behind.

#include "keldorn-txn/side_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "keldorn-io/tests/temp_dir.h"

namespace keldorn::txn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::OsErrorKind;

// Calls the side-file helpers on paths in a fresh temporary directory and compares the file's
// bytes with what is expected. read_file and write_file use plain streams, so set-up and checking
// do not rely on the helpers under test. Refusals are checked by the result and, where it matters,
// by looking that nothing was created or that a symbolic link's target kept its bytes. read_file
// gives empty bytes for a missing file as well, so absence is checked with exists.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class SideFileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no helper runs on a path built from an empty
  // directory name.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string path(const std::string& name) const { return dir_.file(name); }

  io::testing::TempDir dir_;
};

TEST_F(SideFileTest, OpenRegularFileRefusesEverythingButARegularFile) {
  write_file(path("target"), {1, 2, 3});
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  std::filesystem::create_directory(path("dir"));

  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable);
    for (const char* name : {"dir", "link"}) {
      // The link leads to a regular file and is still refused: the name itself must be one, in
      // read and write mode alike.
      auto r = open_regular_file(path(name), writable);
      ASSERT_FALSE(r.has_value()) << name;
      EXPECT_EQ(r.error().message(), path(name) + " is not a regular file");
    }
    // Opening for writing must not create the file, hence the check with exists in both modes.
    auto missing = open_regular_file(path("missing"), writable);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), OsErrorKind::NotFound);
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
  }
  EXPECT_EQ(read_file(path("target")), (Bytes{1, 2, 3}));  // the link's target untouched

  auto reader = open_regular_file(path("target"), false);
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->write_all_at(0, Bytes{9}).has_value());
  auto writer = open_regular_file(path("target"), true);
  ASSERT_TRUE(writer.has_value());
  // Opening for writing keeps the contents: one byte at offset 0 turns 1, 2, 3 into 9, 2, 3.
  EXPECT_TRUE(writer->write_all_at(0, Bytes{9}).has_value());
  EXPECT_EQ(read_file(path("target")), (Bytes{9, 2, 3}));
}

TEST_F(SideFileTest, CreateStoreFileCreatesOrTruncates) {
  ASSERT_TRUE(create_store_file(path("store"), Bytes{1, 2, 3, 4}).has_value());
  EXPECT_EQ(read_file(path("store")), (Bytes{1, 2, 3, 4}));
  // Shorter than the first content, so any bytes left over from it would show. The empty image
  // after it must leave an empty file, not fail.
  ASSERT_TRUE(create_store_file(path("store"), Bytes{5}).has_value());
  EXPECT_EQ(read_file(path("store")), (Bytes{5}));
  ASSERT_TRUE(create_store_file(path("store"), Bytes{}).has_value());
  EXPECT_EQ(read_file(path("store")), Bytes{});

  write_file(path("target"), {1});
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  EXPECT_FALSE(create_store_file(path("link"), Bytes{7, 7}).has_value());
  // An error alone is not enough: following the link with truncation would already have emptied
  // the target.
  EXPECT_EQ(read_file(path("target")), Bytes{1});
  EXPECT_FALSE(create_store_file(path("no-such-dir/store"), Bytes{1}).has_value());
}

TEST_F(SideFileTest, AppendNeedsAnExistingFile) {
  auto missing = write_and_sync_file(path("log"), Bytes{1});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), OsErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(path("log")));

  write_file(path("log"), {1, 2});
  ASSERT_TRUE(write_and_sync_file(path("log"), Bytes{3}).has_value());
  ASSERT_TRUE(write_and_sync_file(path("log"), Bytes{4, 5}).has_value());
  EXPECT_EQ(read_file(path("log")), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(SideFileTest, WriteBlockWritesExactly512BytesInPlace) {
  std::array<std::uint8_t, kSideFileBlockSize> block;
  block.fill(0xAB);
  EXPECT_EQ(write_block_synced(path("slots"), 0, block).error().kind(), OsErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(path("slots")));

  write_file(path("slots"), Bytes(1024, 0x11));
  ASSERT_TRUE(write_block_synced(path("slots"), 512, block).has_value());
  // Offset 1536 lies past the end of the 1024-byte file, so the gap from 1024 to 1535 reads as
  // zeros and the file grows to 2048 bytes.
  ASSERT_TRUE(write_block_synced(path("slots"), 1536, block).has_value());
  Bytes expected(1024, 0x11);
  expected.resize(1536, 0);
  std::fill(expected.begin() + 512, expected.begin() + 1024, 0xAB);
  expected.insert(expected.end(), 512, 0xAB);
  EXPECT_EQ(read_file(path("slots")), expected);
}

TEST_F(SideFileTest, SetStoreFileLenGrowsWithZerosOrCuts) {
  EXPECT_EQ(set_store_file_len(path("store"), 10).error().kind(), OsErrorKind::NotFound);
  write_file(path("store"), {1, 2, 3});
  ASSERT_TRUE(set_store_file_len(path("store"), 6).has_value());
  EXPECT_EQ(read_file(path("store")), (Bytes{1, 2, 3, 0, 0, 0}));
  ASSERT_TRUE(set_store_file_len(path("store"), 2).has_value());
  EXPECT_EQ(read_file(path("store")), (Bytes{1, 2}));
  ASSERT_TRUE(set_store_file_len(path("store"), 0).has_value());
  EXPECT_EQ(read_file(path("store")), Bytes{});
}

TEST_F(SideFileTest, WriteNewFileNeverReplacesAnExistingOne) {
  const Bytes image(172, 0x42);
  ASSERT_TRUE(write_new_file(path("key"), image).has_value());
  EXPECT_EQ(read_file(path("key")), image);

  // Same length but other bytes, so a replaced file could not pass the comparison below.
  auto again = write_new_file(path("key"), Bytes(172, 0x99));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), OsErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(path("key")), image);

  write_file(path("target"), {1});
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  // A symbolic link under the new name is refused too, so the image cannot land in the file it
  // points to.
  EXPECT_FALSE(write_new_file(path("link"), image).has_value());
  EXPECT_EQ(read_file(path("target")), Bytes{1});
}

TEST_F(SideFileTest, CleanupReturnsTheFirstErrorOrBothFailures) {
  const platform::PlatformError first(OsErrorKind::NoSpace, 28, "cannot write audit.tmp: full");

  write_file(path("audit.tmp"), {1});
  auto removed = cleanup_failed_replacement(path("audit.tmp"), first);
  EXPECT_EQ(removed.message(), first.message());
  EXPECT_EQ(removed.kind(), OsErrorKind::NoSpace);
  EXPECT_FALSE(std::filesystem::exists(path("audit.tmp")));

  // The call above already removed the file. A temporary file that is gone is no cleanup failure,
  // so the first error comes back alone.
  auto gone = cleanup_failed_replacement(path("audit.tmp"), first);
  EXPECT_EQ(gone.message(), first.message());
  EXPECT_EQ(gone.kind(), OsErrorKind::NoSpace);

  // A directory in its place can't be unlinked.
  std::filesystem::create_directory(path("stuck.tmp"));
  auto both = cleanup_failed_replacement(path("stuck.tmp"), first);
  EXPECT_TRUE(both.message().starts_with(
      "atomic replacement failed (cannot write audit.tmp: full); temporary-file cleanup also "
      "failed (cannot remove " +
      path("stuck.tmp")))
      << both.message();
  // The reason for the failed removal stands between the path and the closing bracket; checking
  // only both ends leaves its wording open.
  EXPECT_TRUE(both.message().ends_with(")"));
}

}  // namespace
}  // namespace keldorn::txn
