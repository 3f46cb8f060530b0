/*
 * Checks what tells two cached indexes apart: the identity built from a descriptor and collation
 * bytes, and the text key built from table, column and metric.
 */
#include "keldorn-vector/ann_cache_entry.h"

#include <gtest/gtest.h>

namespace keldorn::vector {
namespace {

TEST(AnnIdentityTest, CollationAndMetricMakeIdentitiesDiffer) {
  const AnnIndexDescriptor d{1, {2, 3}, 4, 0};
  const std::vector<std::uint8_t> binary = {0, 0};
  // Differs from binary in the second byte alone, which must be enough to separate the identities.
  const std::vector<std::uint8_t> nocase = {0, 1};
  EXPECT_TRUE(same_ann_identity(ann_identity(d, binary), ann_identity(d, binary)));
  EXPECT_FALSE(same_ann_identity(ann_identity(d, binary), ann_identity(d, nocase)));
  AnnIndexDescriptor cosine = d;
  cosine.metric = 2;
  const auto a = ann_identity(d, binary);
  const auto b = ann_identity(cosine, binary);
  EXPECT_NE(a.metric, b.metric);
  EXPECT_NE(a.config_digest, b.config_digest);
  AnnIndexDescriptor other_columns = d;
  // The same two columns in the other order: filter columns are compared as a sequence, not as a
  // set.
  other_columns.filter_columns = {3, 2};
  EXPECT_FALSE(same_ann_identity(a, ann_identity(other_columns, binary)));
}

TEST(AnnCacheKeyTest, LowerCasedTableColumnAndMetricName) {
  EXPECT_EQ(ann_cache_key("Docs", 2, 2), "ann:docs:2:cosine");
  EXPECT_EQ(ann_cache_key("T", 1, 0), "ann:t:1:l2");
  EXPECT_EQ(ann_cache_key("t", 0, 1), "ann:t:0:inner");
  EXPECT_TRUE(ann_cache_key("Docs", 7, 1).starts_with("ann:docs:"));
}

}  // namespace
}  // namespace keldorn::vector
