// Shared scaffolding of the builder and database tests: a scratch directory with one
// database path, and builders with the cheapest key derivation so that every test
// opens and creates real files quickly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keldorn/database.h"
#include "keldorn/database_builder.h"
#include "keldorn/tests/key_slot_test_support.h"

namespace keldorn::testing {

inline constexpr std::string_view kPassphrase = "correct horse battery staple";

class DatabaseTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string db_path = dir.file("mem.db");

  DatabaseBuilder builder(bool region_keys = false, bool audit = true) const {
    DatabaseBuilder b(db_path);
    b.options().argon2_preset = 0;
    b.options().region_keys = region_keys;
    b.options().audit_enabled = audit;
    b.set_passphrase(kPassphrase);
    return b;
  }
  std::shared_ptr<Database> create(bool region_keys = false, bool audit = true) {
    auto db = builder(region_keys, audit).create_database();
    EXPECT_TRUE(db.has_value()) << db.error().message();
    return db ? *db : nullptr;
  }
  std::shared_ptr<Database> open(bool region_keys = false, bool audit = true) {
    auto db = builder(region_keys, audit).open_database();
    EXPECT_TRUE(db.has_value()) << db.error().message();
    return db ? *db : nullptr;
  }
  std::string key_path() const { return db_path + ".keldorn-keys"; }
  std::string audit_path() const { return db_path + ".keldorn-audit"; }
};

}  // namespace keldorn::testing
