/*
 * Tests how commits and the extension registry decide whether a cached ANN index may still be
 * used. The fixture tests put an index into the registry, report appends or full changes through
 * the catalog, commit, and look at what the registry holds afterwards. The remaining tests call
 * the registry functions directly on a registry of their own. Two numbers decide most cases: the
 * generation an index was built at and its key bound, compared with the recorded changes.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/schema/ann_commit.h"
#include "keldorn-sql/schema/ann_registry.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-sql/schema/tests/catalog_test_support.h"

namespace keldorn::sql {
namespace {

class AnnBookkeepingTest : public testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // Shares the database's registry with the catalog, so the bookkeeping works on the same
    // entries that the helpers below insert and read.
    catalog.extensions = db->extensions();
  }

  void mark(std::string table) { (*catalog.ann_marked_tables.exclusive())->insert(table); }
  // Sets the lowest key appended to a table. A second call replaces the value even if the new key
  // is higher.
  void floor(std::string table, std::int64_t key) {
    (*catalog.ann_write_counts.exclusive())->insert_or_assign(table, key);
  }

  // A transaction that wrote something, committed through the bookkeeping.
  SqlResult<std::uint64_t> commit(bool fail = false) {
    auto txn = db->begin_write();
    EXPECT_TRUE(txn.has_value());
    (void)txn::create_table(*txn, "rows");
    (void)txn::table_insert(*txn, "rows", testing::bytes_of("k"), std::vector<std::uint8_t>{1},
                            true);
    // Read before the transaction is moved away, so a test can compare the ids of a failed and a
    // later commit.
    last_txn_id = txn->txn_id;
    // The transaction is marked failed before the hand-over, so the commit is refused and the
    // bookkeeping takes its failure path.
    if (fail) txn->state = txn::kTxnFailed;
    return commit_with_ann_bookkeeping(catalog, std::move(*txn));
  }

  // The index object itself is null: these tests depend on the entry's build generation and key
  // bound, not on a search.
  void cache_index(std::string key, std::int64_t bound, std::uint64_t built_at) {
    auto locked = db->extensions()->lock();
    locked.insert(std::move(key),
                  std::make_shared<const AnnCachedIndex>(AnnCachedIndex{built_at, bound, nullptr}));
  }

  bool cached(std::string_view key) { return db->extensions()->lock().contains(key); }
  std::optional<std::uint64_t> dml_gen(std::string_view table) {
    return read_ann_dml_gen(db->extensions()->lock(), table);
  }

  Catalog catalog;
  std::uint64_t last_txn_id = 0;
};

// The appended keys start at 101, above the bound of 100, so the index misses nothing within its
// range. The commit records the pair of its generation and 101 instead of a full change, and the
// index built earlier stays valid.
TEST_F(AnnBookkeepingTest, InsertsAboveACachedIndexLeaveItUsable) {
  const std::uint64_t built = db->manager().generation.load();
  cache_index("ann:docs:v", 100, built);
  floor("docs", 101);
  auto generation = commit();
  ASSERT_TRUE(generation.has_value());
  EXPECT_TRUE(cached("ann:docs:v"));
  EXPECT_FALSE(dml_gen("docs").has_value());
  auto locked = db->extensions()->lock();
  auto history = locked.get<AnnAppendHistory>(ann_append_history_key("docs"));
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0], std::make_pair(*generation, std::int64_t{101}));
  EXPECT_FALSE(locked.contains(ann_pending_key("docs")));
  EXPECT_TRUE(ann_cache_entry_valid(locked, "docs", 100, built));
}

// An append at 100 already touches a bound of 100, so the commit evicts the index and records a
// full change. The second key begins with the same letters as the first, which shows that eviction
// goes by the whole table name.
TEST_F(AnnBookkeepingTest, AnInsertAtTheCachedBoundEvictsAndBumps) {
  cache_index("ann:docs:v", 100, db->manager().generation.load());
  cache_index("ann:docs2:v", 100, db->manager().generation.load());
  floor("docs", 100);
  auto generation = commit();
  ASSERT_TRUE(generation.has_value());
  EXPECT_FALSE(cached("ann:docs:v"));
  EXPECT_TRUE(cached("ann:docs2:v")) << "another table's index";
  EXPECT_EQ(dml_gen("docs"), *generation);
}

// A marked table loses its index without any key being compared. The commit also empties the set,
// so the same mark is not carried into the next transaction.
TEST_F(AnnBookkeepingTest, AFullChangeEvictsAndRecordsTheCommitGeneration) {
  cache_index("ann:docs:v", 100, db->manager().generation.load());
  mark("docs");
  auto generation = commit();
  ASSERT_TRUE(generation.has_value());
  EXPECT_FALSE(cached("ann:docs:v"));
  EXPECT_GE(dml_gen("docs").value_or(0), *generation);
  EXPECT_TRUE((*catalog.ann_marked_tables.shared())->empty()) << "taken out by the commit";
}

TEST_F(AnnBookkeepingTest, AFailedCommitLeavesAMarkerThatALargerTransactionClears) {
  cache_index("ann:docs:v", 100, db->manager().generation.load());
  mark("docs");
  ASSERT_FALSE(commit(/*fail=*/true).has_value());
  // Copied because the next commit overwrites `last_txn_id`.
  const std::uint64_t failed_id = last_txn_id;
  {
    // Held in a block of its own so that the registry's lock is free before the next commit
    // changes the registry.
    auto locked = db->extensions()->lock();
    ASSERT_NE(locked.get<std::uint64_t>(ann_failed_commit_key("docs")), nullptr);
    EXPECT_EQ(*locked.get<std::uint64_t>(ann_failed_commit_key("docs")), failed_id);
    EXPECT_FALSE(locked.contains(ann_pending_key("docs")));
    EXPECT_FALSE(locked.contains("ann:docs:v"));
  }
  floor("docs", 1000);  // an append only, yet counted as a full change
  auto generation = commit();
  ASSERT_TRUE(generation.has_value());
  ASSERT_GT(last_txn_id, failed_id);
  auto locked = db->extensions()->lock();
  EXPECT_FALSE(locked.contains(ann_failed_commit_key("docs")));
  EXPECT_EQ(read_ann_dml_gen(locked, "docs"), *generation);
  // The append was absorbed into the full change, so it left no history entry.
  EXPECT_EQ(locked.get<AnnAppendHistory>(ann_append_history_key("docs")), nullptr);
}

// The copy is taken before the mark and the floor are set, so the restore brings back two empty
// collections. The commit then has nothing to record, and the registry stays empty.
TEST_F(AnnBookkeepingTest, MarksDroppedWithTheirCatalogCopyLeaveNoEntries) {
  auto saved = save_catalog(catalog);
  mark("docs");
  floor("other", 5);
  ASSERT_TRUE(restore_catalog(catalog, std::move(*saved)).has_value());
  ASSERT_TRUE(commit().has_value());
  EXPECT_EQ(db->extensions()->lock().size(), 0u);
}

// A change stored as "Docs" is found under other spellings. With the change at generation 5, an
// index built at 4 is stale and one built at 5 is valid.
TEST_F(AnnBookkeepingTest, AFullChangeOnDocsIsSeenAskingForDOCS) {
  {
    auto locked = db->extensions()->lock();
    bump_ann_dml_gen(locked, "Docs", 5);
    EXPECT_EQ(read_ann_dml_gen(locked, "DOCS"), 5u);
    EXPECT_FALSE(ann_cache_entry_valid(locked, "docs", 10, 4));
    EXPECT_TRUE(ann_cache_entry_valid(locked, "DOCS", 10, 5));
  }
}

TEST(AnnAppendHistory, FloorsOfOneGenerationMergeAndThe257thEntryFolds) {
  DatabaseExtensions registry;
  auto locked = registry.lock();
  // Two appends at generation 1 make one entry that keeps the lower key, 40.
  record_ann_append(locked, "t", 1, 50);
  record_ann_append(locked, "t", 1, 40);
  auto history = locked.get<AnnAppendHistory>(ann_append_history_key("t"));
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].second, 40);
  // Generations 2 to 257 add 256 entries to the first one. The last of them pushes generation 1
  // with its key 40 out into the floor, which leaves 2 to 257 in the list.
  for (std::uint64_t c = 2; c <= 257; ++c) record_ann_append(locked, "t", c, 1000 + c);
  auto folded = locked.get<AnnAppendHistory>(ann_append_history_key("t"));
  EXPECT_EQ(folded->entries.size(), kAnnAppendHistoryLimit);
  EXPECT_TRUE(folded->has_floor);
  EXPECT_EQ(folded->floor_commit, 1u);
  EXPECT_EQ(folded->floor_min_key, 40);
  EXPECT_EQ(folded->entries.front().first, 2u);
  EXPECT_EQ(history->entries.size(), 1u) << "an object handed out does not change";
  // An index built before the folded commit stays usable only below the floor's key.
  EXPECT_TRUE(ann_cache_entry_valid(locked, "t", 39, 0));
  EXPECT_FALSE(ann_cache_entry_valid(locked, "t", 40, 0));
  // Built at 300, later than the last recorded append at 257, so the same bound of 40 is now
  // valid.
  EXPECT_TRUE(ann_cache_entry_valid(locked, "t", 40, 300));
}

// `name` becomes part of the test's name, so it must be unique and made of characters that
// GoogleTest accepts there.
struct ValidityCase {
  std::string name;
  std::int64_t key_bound;
  std::uint64_t built_at;
  bool valid;
};

class AnnValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(AnnValidityTest, FollowsTheHistory) {
  DatabaseExtensions registry;
  auto locked = registry.lock();
  record_ann_append(locked, "t", 10, 100);  // keys from 100 committed at generation 10
  EXPECT_EQ(ann_cache_entry_valid(locked, "t", GetParam().key_bound, GetParam().built_at),
            GetParam().valid);
}

// Against an append of keys from 100 at generation 10, an index built at 10 is valid whatever its
// bound. One built at 9 needs a bound below 100, so 99 passes and 100 does not. A bound of -1 is
// refused although it is lower still.
INSTANTIATE_TEST_SUITE_P(Cases, AnnValidityTest,
                         ::testing::Values(ValidityCase{"BuiltAfterTheAppend", 500, 10, true},
                                           ValidityCase{"BoundBelowTheFloor", 99, 9, true},
                                           ValidityCase{"BoundAtTheFloor", 100, 9, false},
                                           ValidityCase{"NegativeBound", -1, 9, false}),
                         [](const auto& info) { return info.param.name; });

TEST(AnnRegistry, PendingAndFailedMarkersMakeIndexesUnusable) {
  DatabaseExtensions registry;
  auto locked = registry.lock();
  // The same id is added under two spellings and removed once; the marker is then gone, so the
  // second add made no second entry.
  add_ann_pending(locked, "T", 7);
  add_ann_pending(locked, "t", 7);
  EXPECT_FALSE(ann_cache_entry_valid(locked, "t", 1, 100));
  remove_ann_pending(locked, "t", 7);
  EXPECT_FALSE(locked.contains(ann_pending_key("t"))) << "one id, added once";
  EXPECT_TRUE(ann_cache_entry_valid(locked, "t", 1, 100));
  mark_ann_failed_commit(locked, "t", 9);
  EXPECT_FALSE(ann_cache_entry_valid(locked, "t", 1, 100));
  // The marker of transaction 9 is not cleared by id 9 itself; it takes a larger id, here 10.
  EXPECT_FALSE(clear_ann_failed_commit(locked, "t", 9));
  EXPECT_TRUE(clear_ann_failed_commit(locked, "t", 10));
  // An int stored under the pending key is not read as a pending marker, so the index stays
  // usable.
  locked.insert(ann_pending_key("t"), std::make_shared<const int>(0));
  EXPECT_TRUE(ann_cache_entry_valid(locked, "t", 1, 100)) << "another type counts as absent";
}

}  // namespace
}  // namespace keldorn::sql
