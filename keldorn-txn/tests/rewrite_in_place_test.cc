// Read-modify-write by key over many leaves, against a model of the table: values of
// unchanged length over leaves the transaction already owns are rewritten in place,
// every other rewrite (new length, a leaf still shared with the committed tree, a chained
// value, a leaf a savepoint kept) takes the general road. Each case mixes both roads,
// some with splits from growing values, and checks every value, the tree's shape, the
// change counter, a savepoint rolled back and the committed result.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "keldorn-buffer/tree_check.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/tests/table_txn_fixture.h"
#include "keldorn-txn/write_txn_rmw.h"

namespace keldorn::txn {
namespace {

using testing::Bytes;
using testing::key_of;
using testing::pattern;

struct InPlaceCase {
  std::string name;
  int rows = 0;
  std::size_t value_size = 0;
  // Every how many'th rewrite changes the value's length (0: never).
  int resize_every = 0;
  bool touch_first = false;  // one rewrite of every key before the mixed run
  bool savepoint = false;    // the mixed run after a savepoint, then rolled back
};

std::ostream& operator<<(std::ostream& out, const InPlaceCase& c) {
  return out << c.name;
}

using Model = std::map<Bytes, Bytes>;

class RewriteInPlaceTest : public testing::TableTxnTest,
                           public ::testing::WithParamInterface<InPlaceCase> {
 protected:
  // Rewrites `key` to `next` through table_update_with, and the model with it.
  void rewrite(WriteTxn& txn, Model& model, const Bytes& key, const Bytes& next) {
    Bytes scratch;
    Bytes seen;
    auto set = [&](std::vector<std::uint8_t>& value) -> VisitorAnswer<void> {
      seen = value;
      value = next;
      return {};
    };
    const std::uint64_t changes = txn.change_count;
    auto written = table_update_with(txn, "t", key, scratch, set);
    ASSERT_TRUE(written.has_value()) << written.error().storage().message();
    ASSERT_TRUE(*written);
    EXPECT_EQ(seen, model.at(key));
    EXPECT_EQ(txn.change_count, changes + 1);
    model[key] = next;
  }

  void expect_table(WriteTxn& txn, const Model& model) {
    for (const auto& [key, value] : model) ASSERT_EQ(get(txn, "t", key), value);
    const OpenTable& table = txn.open_tables.at("t");
    ASSERT_TRUE(load_tree_pages(txn, table.root).has_value());
    auto stats = buffer::check_tree(txn.pages, table.root);
    ASSERT_TRUE(stats.has_value()) << stats.error().message();
    EXPECT_EQ(stats->entries, model.size());
    EXPECT_EQ(table.entry_count, model.size());
  }

  // A run of rewrites in a scattered key order, some changing the length.
  void mixed_run(WriteTxn& txn, Model& model, const InPlaceCase& c, std::uint8_t seed) {
    for (int i = 0; i < 3 * c.rows; ++i) {
      const Bytes key = key_of((i * 7919) % c.rows);
      std::size_t size = model.at(key).size();
      if (c.resize_every != 0 && i % c.resize_every == 0) size = c.value_size + (i % 3) * 40;
      ASSERT_NO_FATAL_FAILURE(
          rewrite(txn, model, key, pattern(size, static_cast<std::uint8_t>(seed + i))));
    }
  }
};

TEST_P(RewriteInPlaceTest, AgreesWithTheModel) {
  const InPlaceCase& c = GetParam();
  commit_table("t", c.rows, c.value_size);
  Model model;
  for (int i = 0; i < c.rows; ++i) {
    model[key_of(i)] = pattern(c.value_size, static_cast<std::uint8_t>(i));
  }
  WriteTxn txn = begin();
  if (c.touch_first) {
    for (int i = 0; i < c.rows; ++i) {
      ASSERT_NO_FATAL_FAILURE(rewrite(txn, model, key_of(i), pattern(c.value_size, 200)));
    }
  }
  if (c.savepoint) {
    const Model before = model;
    auto sp = create_savepoint(txn);
    ASSERT_TRUE(sp.has_value());
    ASSERT_NO_FATAL_FAILURE(mixed_run(txn, model, c, 17));
    ASSERT_NO_FATAL_FAILURE(expect_table(txn, model));
    ASSERT_TRUE(rollback_to_savepoint(txn, std::move(*sp)).has_value());
    model = before;
    ASSERT_NO_FATAL_FAILURE(expect_table(txn, model));
  }
  ASSERT_NO_FATAL_FAILURE(mixed_run(txn, model, c, 91));
  ASSERT_NO_FATAL_FAILURE(expect_table(txn, model));
  auto committed = commit(std::move(txn));
  ASSERT_TRUE(committed.has_value()) << committed.error().message();

  WriteTxn after = begin();
  ASSERT_NO_FATAL_FAILURE(expect_table(after, model));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteInPlaceTest,
    ::testing::Values(InPlaceCase{"SameLengthFromCommittedLeaves", 600, 60, 0, false, false},
                      InPlaceCase{"SameLengthOverOwnedLeaves", 600, 60, 0, true, false},
                      InPlaceCase{"LengthChangesSplitLeaves", 600, 60, 4, true, false},
                      InPlaceCase{"ChainedValues", 40, 3000, 0, true, false},
                      InPlaceCase{"ChainedAndInlineLengths", 40, 1900, 3, false, false},
                      InPlaceCase{"AfterASavepointRolledBack", 600, 60, 0, true, true},
                      InPlaceCase{"SplitsAfterASavepointRolledBack", 600, 60, 5, true, true}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::txn
