/*
 * Exercises DatabaseExtensions, a registry of shared objects under string keys that remembers each
 * object's type. Entries are reached through the object that lock() returns, while claim_first_use
 * is called on the registry directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keldorn/database_extensions.h"

namespace keldorn {
namespace {

TEST(DatabaseExtensions, TypedLookupAnswersNoneForAnotherType) {
  DatabaseExtensions registry;
  auto locked = registry.lock();
  // insert returns the object it displaced, here null because the key was free.
  EXPECT_EQ(locked.insert("k", std::make_shared<const int>(7)), nullptr);
  ASSERT_NE(locked.get<int>("k"), nullptr);
  EXPECT_EQ(*locked.get<int>("k"), 7);
  // A wrong type and an absent key both give null; find tells them apart, as it also reports the
  // stored type.
  EXPECT_EQ(locked.get<std::string>("k"), nullptr);
  EXPECT_EQ(locked.get<int>("missing"), nullptr);
  ASSERT_TRUE(locked.find("k").has_value());
  EXPECT_EQ(locked.find("k")->type, std::type_index(typeid(int)));
}

TEST(DatabaseExtensions, InsertReplacesAndHandsBackTheOldObjectUnchanged) {
  DatabaseExtensions registry;
  auto locked = registry.lock();
  auto first = std::make_shared<const int>(1);
  locked.insert("k", first);
  auto replaced = locked.insert("k", std::make_shared<const std::string>("two"));
  // The same pointer comes back, so whoever still holds the old object is unaffected by the
  // replacement.
  EXPECT_EQ(replaced, first);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*locked.get<std::string>("k"), "two");
  EXPECT_NE(locked.remove("k"), nullptr);
  EXPECT_FALSE(locked.contains("k"));
  EXPECT_EQ(locked.remove("k"), nullptr);
}

TEST(DatabaseExtensions, RemovesEveryKeyWithAPrefix) {
  DatabaseExtensions registry;
  auto locked = registry.lock();
  for (const char* key : {"ann:docs:1", "ann:docs:2", "ann:docs2:1", "ann_dml_gen:docs"}) {
    locked.insert(key, std::make_shared<const int>(0));
  }
  // The colon at the end of the prefix is what keeps "ann:docs2:1" out of the match.
  EXPECT_EQ(locked.remove_prefix("ann:docs:"), 2u);
  EXPECT_TRUE(locked.contains("ann:docs2:1"));
  EXPECT_TRUE(locked.contains("ann_dml_gen:docs"));
  EXPECT_EQ(locked.size(), 2u);
}

TEST(DatabaseExtensions, TheFirstUseIsClaimedOnce) {
  DatabaseExtensions registry;
  // The first call gets true and later calls false, so one-time setup can hang on the result.
  EXPECT_TRUE(registry.claim_first_use());
  EXPECT_FALSE(registry.claim_first_use());
  EXPECT_FALSE(registry.claim_first_use());
}

}  // namespace
}  // namespace keldorn
