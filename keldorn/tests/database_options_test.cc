/*
 * Runs option validation over a table of accepted and refused combinations, then pins the values
 * that a default-constructed options object carries.
 */
#include "keldorn/database_options.h"

#include <gtest/gtest.h>

namespace keldorn {
namespace {

struct OptionsCase {
  const char* name;
  std::uint64_t cache_size;
  bool audit;
  std::uint32_t max_rotated;
  bool passphrase;
  const char* message;  // null: accepted
};

// The order shows in rows that break several rules at once: with cache_size 0, max_rotated_files 0
// and no passphrase, the cache message alone comes back, so the cache check has to stay first.
TEST(DatabaseOptionsTest, ChecksRunInOrder) {
  const OptionsCase cases[] = {
      {"defaults", 256, true, 3, true, nullptr},
      {"cache first, before the passphrase", 0, true, 0, false,
       "I/O error: cache_size must be at least 1 page"},
      {"rotated files with auditing on", 1, true, 0, false,
       "I/O error: audit max_rotated_files must be at least 1"},
      {"rotated files unchecked with auditing off", 1, false, 0, true, nullptr},
      {"no passphrase", 1, false, 0, false, "passphrase is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseOptions options;
    options.cache_size = c.cache_size;
    options.audit_enabled = c.audit;
    options.max_rotated_files = c.max_rotated;
    auto r = check_database_options(options, c.passphrase);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value());
    } else {
      // Stops here on an unexpected success, because error() must not be called on a result that
      // holds a value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(DatabaseOptionsTest, DefaultsMatchTheDocumentedValues) {
  DatabaseOptions o;
  EXPECT_FALSE(o.key_file_path.has_value());
  EXPECT_TRUE(o.audit_enabled);
  EXPECT_EQ(o.audit_rotate_at, 10485760u);
  EXPECT_EQ(o.max_rotated_files, 3u);
  EXPECT_EQ(o.cache_size, 256u);
  EXPECT_EQ(o.kdf, 0);
  EXPECT_EQ(o.pbkdf2_iterations, 600000u);
  EXPECT_EQ(o.argon2_preset, 1);
  EXPECT_FALSE(o.region_keys);
  EXPECT_EQ(o.sync_mode, 0);
}

}  // namespace
}  // namespace keldorn
