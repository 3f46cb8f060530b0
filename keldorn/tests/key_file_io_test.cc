/*
 * Takes a key file through its life on disk: a KDF is picked from the database options, a key file
 * is created under a passphrase, and its image is written out, read back and unlocked. Refusals
 * are compared by error kind or by message text, so rewording a message can break a test here.
 * Each test that touches the disk works in its own scratch directory.
 */
#include "keldorn/key_file_io.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn {
namespace {

// The span borrows the view's storage, so the text must outlive its use; the string literals
// passed here do. The length comes from the view, so "secret" gives 6 bytes without a terminator.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Preset 0 has the lowest cost of the three presets in the table below, which keeps creating and
// repeatedly unlocking a key file quick.
DatabaseOptions fast_kdf() {
  DatabaseOptions o;
  o.argon2_preset = 0;
  return o;
}

TEST(KeyFileIoTest, SizeOtherThan172IsRefusedWithThePath) {
  testing::ScratchDir dir;
  // An empty file and the two neighbours of 172, so a check for "at least" or "at most" 172 bytes
  // would fail one of these rounds.
  for (std::size_t size : {0u, 171u, 173u}) {
    SCOPED_TRACE(size);
    std::string path = dir.file(fmt::format("k{}", size));
    testing::write_file(path, std::vector<std::uint8_t>(size, 0x55));
    auto r = read_key_file(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().message(),
        fmt::format("I/O error: {} has incorrect size: expected 172 bytes, found {}", path, size));
  }
}

TEST(KeyFileIoTest, MissingFileAndDirectoryAreIoErrors) {
  testing::ScratchDir dir;
  auto missing = read_key_file(dir.file("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().io_kind(), platform::OsErrorKind::NotFound);
  // A directory exists, so it must be refused for its type and not reported as missing.
  std::filesystem::create_directory(dir.file("d"));
  auto directory = read_key_file(dir.file("d"));
  ASSERT_FALSE(directory.has_value());
  EXPECT_NE(directory.error().message().find("is not a regular file"), std::string::npos);
}

TEST(KeyFileIoTest, KdfChoiceOfANewKeyFile) {
  struct Case {
    std::uint8_t kdf, preset;
    std::uint32_t cost, time, lanes;
  };
  // The first three rows take cost, time and lanes from the preset although an iteration count is
  // set too. In the last row the cost is that count, 700000, and preset 9 is ignored, while the
  // same field set to 3 is refused below when the default KDF is in use.
  const Case cases[] = {
      {0, 0, 19456, 2, 1}, {0, 1, 65536, 3, 4}, {0, 2, 131072, 4, 4}, {1, 9, 700000, 0, 0}};
  for (const auto& c : cases) {
    DatabaseOptions o;
    o.kdf = c.kdf;
    o.argon2_preset = c.preset;
    o.pbkdf2_iterations = 700000;
    auto kdf = new_key_file_kdf(o);
    ASSERT_TRUE(kdf.has_value());
    EXPECT_EQ(static_cast<int>(kdf->id), c.kdf);
    EXPECT_EQ(kdf->cost, c.cost);
    EXPECT_EQ(kdf->time_cost, c.time);
    EXPECT_EQ(kdf->lanes, c.lanes);
  }
  DatabaseOptions bad_kdf;
  bad_kdf.kdf = 2;
  EXPECT_EQ(new_key_file_kdf(bad_kdf).error().kind(), StorageErrorKind::UnsupportedKdf);
  DatabaseOptions bad_preset;
  bad_preset.argon2_preset = 3;
  EXPECT_EQ(new_key_file_kdf(bad_preset).error().io_kind(), platform::OsErrorKind::InvalidInput);
}

TEST(KeyFileIoTest, CreatedKeyFileUnlocksAndKeepsRegionKeysOnlyWhenAsked) {
  testing::ScratchDir dir;
  auto options = fast_kdf();
  options.region_keys = true;
  auto made = create_key_file(options, bytes_of("secret"), 77);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(made->has_region_keys());
  EXPECT_EQ(made->key_file_mac_key.size(), 32u);
  std::string path = dir.file("k");
  auto image = made->key_file.image();
  testing::write_file(path, std::vector<std::uint8_t>(image.begin(), image.end()));

  auto read = read_key_file(path);
  ASSERT_TRUE(read.has_value());
  // The same image is unlocked both ways: the caller's flag, not the file, decides whether region
  // keys are kept.
  for (bool region_keys : {true, false}) {
    SCOPED_TRACE(region_keys);
    auto unlocked = unlock_key_file(*read, bytes_of("secret"), 77, region_keys);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message();
    EXPECT_EQ(unlocked->has_region_keys(), region_keys);
    // Holds when the wrap key is empty exactly if region keys were not asked for.
    EXPECT_TRUE(unlocked->keys.region_wrap_key.empty() != region_keys);
    EXPECT_TRUE(std::ranges::equal(unlocked->keys.data_key.span(), made->keys.data_key.span()));
    EXPECT_TRUE(
        std::ranges::equal(unlocked->key_file_mac_key.span(), made->key_file_mac_key.span()));
  }
  // Each call changes one input of the unlock that succeeded above, so a wrong passphrase and a
  // wrong number keep separate error kinds.
  EXPECT_EQ(unlock_key_file(*read, bytes_of("wrong"), 77, false).error().kind(),
            StorageErrorKind::BadPassphrase);
  EXPECT_EQ(unlock_key_file(*read, bytes_of("secret"), 78, false).error().kind(),
            StorageErrorKind::KeyFileMismatch);
}

}  // namespace
}  // namespace keldorn
