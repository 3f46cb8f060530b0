/*
 * Tests how a forget grows from its root atoms to everything derived from them, directly or
 * through other atoms. Each test adds atoms and links, then asks forget_cascade for the closure,
 * which comes back as ascending ids joined by commas, or as no value when no root is stored. A
 * root in another region, an immutable dependent without force and a closure over the limit come
 * back as errors.
 */
#include "keldorn-mem/writes/forget_cascade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-mem/engine/tests/recall_test_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace keldorn::mem::testing {
namespace {

class ForgetCascadeTest : public RecallTest {
 protected:
  ForgetCascadeTest() : RecallTest(4) {}

  MemoryResult<std::optional<std::string>> cascade(std::vector<std::int64_t> roots,
                                                   bool force = false) {
    auto conn = connect();
    return forget_cascade(*engine, *conn, handle(), "notes", roots, force, nullptr);
  }
  std::string closure(std::vector<std::int64_t> roots) {
    auto result = cascade(std::move(roots));
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result && *result ? **result : "<none>";
  }
};

TEST_F(ForgetCascadeTest, TakesEveryAtomDerivedFromTheRoots) {
  for (std::int64_t id : {1, 2, 3, 4}) add({.id = id, .text = "x"});
  // The source of the link is the derived atom, so the cascade walks from destination to source.
  link(2, 1, "derived_from");  // b from a
  link(3, 2, "derived_from");  // c from b
  link(4, 1, "derived_from");
  link(4, 3, "derived_from");  // from two atoms of the closure
  link(3, 4, "causes");        // not a derivation
  EXPECT_EQ(closure({1}), "1,2,3,4");
  EXPECT_EQ(closure({3}), "3,4");
  // A repeated root, or one that is also a dependent, appears once.
  EXPECT_EQ(closure({3, 1, 3}), "1,2,3,4");
  EXPECT_EQ(closure({99}), "<none>");
}

TEST_F(ForgetCascadeTest, FollowsOnlyThisRegionsDependents) {
  add({.id = 1, .text = "x"});
  const std::int64_t other = add_region("other");
  add({.id = 2, .text = "x"}, other);
  link(2, 1, "derived_from");
  // A dependent in another region is left out silently; as a root, the same atom is an error.
  EXPECT_EQ(closure({1}), "1");
  auto foreign = cascade({1, 2});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message(), "cascade root 2 belongs to region 'other', not 'notes'");
}

TEST_F(ForgetCascadeTest, RefusesImmutableDependentsUnlessForced) {
  add({.id = 1, .text = "x"});
  add({.id = 2, .text = "x", .immutable = true});
  link(2, 1, "derived_from");
  auto refused = cascade({1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), MemoryErrorKind::AtomNotMutable);
  EXPECT_EQ(refused.error().atom_id(), 2);
  auto forced = cascade({1}, true);
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(**forced, "1,2");
}

TEST_F(ForgetCascadeTest, TheClosureIsBoundedAt10000Atoms) {
  // The root counts too: ids 1 to 10001 are one over the limit. One transaction saves a commit per
  // insert.
  in_one_transaction([&] {
    add({.id = 1, .text = "root"});
    for (std::int64_t id = 2; id <= 10001; ++id) {
      add({.id = id, .text = "x"});
      link(id, 1, "derived_from");
    }
  });
  auto over = cascade({1});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "dependent forget exceeds the work limit of 10000");
  auto conn = connect();
  // Without this link atom 10001 is no dependent, leaving exactly 10,000.
  ASSERT_TRUE(conn->execute_sql("DELETE FROM memory_edges WHERE src_id = 10001").has_value());
  auto exactly = cascade({1});
  ASSERT_TRUE(exactly.has_value()) << exactly.error().message();
  EXPECT_EQ(std::count(exactly->value().begin(), exactly->value().end(), ',') + 1, 10000);
}

}  // namespace
}  // namespace keldorn::mem::testing
