/*
 * Exercises a region registry directly, then through the two hooks that react to erased atoms and
 * erased regions. A registry entry and the handles made from it share one sealed cache slot, so a
 * state taken out through the registry also disappears from handles made earlier, and the tests
 * watch that slot to see it happen. Taking, replacing or erasing hands the removed object back to
 * the caller, with null or an empty list when nothing matched.
 */
#include "keldorn-mem/engine/erasure_hooks.h"

#include <gtest/gtest.h>

#include "keldorn-mem/engine/region_registry.h"

namespace keldorn::mem {
namespace {

RegionEntry entry_of(std::int64_t region_id, std::vector<std::int64_t> covered) {
  RegionEntry entry;
  entry.region_id = region_id;
  entry.dim = 4;
  entry.model_id = std::make_shared<const std::string>("m");
  // With no covered ids the slot stays null, which gives the tests a region that has no cached
  // state for an atom erasure to take.
  if (!covered.empty()) {
    auto state = std::make_unique<SealedCacheState>();
    state->covered_ids.insert(covered.begin(), covered.end());
    entry.sealed_cache->state = std::move(state);
  }
  return entry;
}

TEST(RegionRegistryTest, TakeByNameWithAndWithoutAnExpectedId) {
  RegionRegistry registry;
  registry.insert("notes", entry_of(3, {1, 2}));
  auto handle = registry.region_handle("notes");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->atoms_table, "memory_atoms_d4_cosine");
  // The name matches but the id is 3, not 4, so nothing is taken and the entry stays. A caller
  // with an outdated id thus cannot remove a region that now has the name.
  EXPECT_EQ(registry.take_region("notes", 4), nullptr);
  EXPECT_EQ(registry.size(), 1u);
  auto taken = registry.take_region("notes", 3);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->region_id(), 3);
  EXPECT_EQ(registry.size(), 0u);
  // The handle made before still answers, but the shared cache slot is empty.
  EXPECT_EQ(handle->region_id, 3);
  EXPECT_EQ(handle->sealed_cache->state, nullptr);
  registry.insert("notes", entry_of(5, {}));
  // Without an expected id the name alone decides, so entry 5 is taken; the second call finds the
  // name gone and gets null.
  EXPECT_NE(registry.take_region("notes", std::nullopt), nullptr);
  EXPECT_EQ(registry.take_region("notes", std::nullopt), nullptr);
}

TEST(RegionRegistryTest, InsertingUnderATakenNameRetiresTheOldEntry) {
  RegionRegistry registry;
  EXPECT_EQ(registry.insert("notes", entry_of(1, {7})), nullptr);
  // The slot is copied before the second insert, because a lookup by name afterwards reaches the
  // slot of entry 2.
  auto old_slot = registry.region_handle("notes")->sealed_cache;
  auto retired = registry.insert("notes", entry_of(2, {}));
  ASSERT_NE(retired, nullptr);
  EXPECT_EQ(retired->region_id(), 1);
  EXPECT_EQ(old_slot->state, nullptr);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.region_handle("notes")->region_id, 2);
}

// A handle names the atoms table of the entry in place when it is made: a replacing
// entry of another shape gives its own, and a handle made before keeps the old one.
TEST(RegionRegistryTest, AHandleNamesTheAtomsTableOfTheEntryInPlace) {
  RegionRegistry registry;
  registry.insert("notes", entry_of(1, {}));
  auto before = registry.region_handle("notes");
  ASSERT_TRUE(before.has_value());
  RegionEntry sealed = entry_of(1, {});
  sealed.dim = 8;
  sealed.metric = EmbeddingMetric::L2;
  // Even a default-made key set counts: its presence makes the handle encrypted and gives the
  // table name its "_enc" ending.
  sealed.region_keys = std::make_shared<const RegionKeys>();
  ASSERT_NE(registry.insert("notes", sealed), nullptr);
  auto after = registry.region_handle("notes");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->atoms_table, "memory_atoms_d8_l2_enc");
  EXPECT_TRUE(after->encrypted());
  EXPECT_EQ(before->atoms_table, "memory_atoms_d4_cosine");
  EXPECT_EQ(registry.find("notes")->dim, 8);
  // Names match as a whole, so a prefix of "notes" finds nothing.
  EXPECT_FALSE(registry.region_handle("note").has_value());
}

TEST(ErasureHooksTest, AtomHookTakesOnlyTheStatesThatCoverAnErasedAtom) {
  auto registry = std::make_shared<RegionRegistry>();
  registry->insert("a", entry_of(1, {10, 11}));
  registry->insert("b", entry_of(2, {20}));
  registry->insert("c", entry_of(3, {}));
  AtomErasureHook hook(registry);
  const std::uint64_t none[] = {99, 12};
  EXPECT_TRUE(hook.on_atoms_erased(none).empty());
  // The hook takes unsigned ids, while the covered ids are built from signed ones. Here -11 wraps
  // to 18446744073709551605, which must not be mistaken for the covered atom 11.
  const std::uint64_t negative[] = {static_cast<std::uint64_t>(-11)};
  EXPECT_TRUE(hook.on_atoms_erased(negative).empty());
  const std::uint64_t eleven[] = {11};
  auto retired = hook.on_atoms_erased(eleven);
  // Atom 11 is covered by "a" alone. One erased atom retires the whole state, atom 10 included,
  // but the entry stays registered, so the size is still 3.
  EXPECT_EQ(retired.size(), 1u);
  EXPECT_EQ(registry->region_handle("a")->sealed_cache->state, nullptr);
  EXPECT_NE(registry->region_handle("b")->sealed_cache->state, nullptr);
  EXPECT_EQ(registry->size(), 3u);

  RegionErasureHook region_hook(registry);
  // This hook searches by region id, not by name: 9 is unknown, while 2 leads to "b" and removes
  // its entry.
  EXPECT_EQ(region_hook.on_region_erased(9), nullptr);
  auto region = region_hook.on_region_erased(2);
  ASSERT_NE(region, nullptr);
  EXPECT_FALSE(registry->region_handle("b").has_value());
}

TEST(ErasureHooksTest, HooksOfAGoneEngineDoNothing) {
  auto registry = std::make_shared<RegionRegistry>();
  registry->insert("a", entry_of(1, {10}));
  AtomErasureHook atom_hook(registry);
  RegionErasureHook region_hook(registry);
  // This drops the test's only owning pointer. If a hook kept the registry alive, atom 10 would
  // still be found and the list below would not be empty.
  registry.reset();
  const std::uint64_t ten[] = {10};
  EXPECT_TRUE(atom_hook.on_atoms_erased(ten).empty());
  EXPECT_EQ(region_hook.on_region_erased(1), nullptr);
}

}  // namespace
}  // namespace keldorn::mem
