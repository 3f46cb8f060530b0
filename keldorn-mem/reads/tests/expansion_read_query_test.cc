/*
 * Checks how the parameters for reading expanded atoms are numbered and bound, without a database.
 */
#include "keldorn-mem/reads/expansion_read_query.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldorn::mem {
namespace {

// Region 7 is $1 and time 1000 is $2, so the ids start at $3 and keep their given order: index 3
// is $4, the second id. The kinds follow as $6 and $7.
TEST(ExpansionReadParams, IdsFromThreeThenKinds) {
  const std::vector<std::int64_t> ids = {9, 4, 5};
  const std::vector<std::string> kinds = {"fact", "note"};
  auto params = expansion_read_params(7, 1000, ids, kinds, nullptr);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(params->id_list, "$3, $4, $5");
  EXPECT_EQ(params->kind_filter, " AND kind IN ($6, $7)");
  ASSERT_EQ(params->parameters.size(), 7u);
  EXPECT_EQ(params->parameters[0].as_integer(), 7);
  EXPECT_EQ(params->parameters[1].as_timestamp(), 1000);
  EXPECT_EQ(params->parameters[3].as_integer(), 4);
  EXPECT_EQ(params->parameters[6].as_text(), "note");

  // Without kinds the filter is empty text, which avoids an empty IN list.
  auto no_kinds = expansion_read_params(7, 1000, ids, {}, nullptr);
  ASSERT_TRUE(no_kinds.has_value());
  EXPECT_EQ(no_kinds->kind_filter, "");
}

TEST(ExpansionReadParams, ASetFlagInterrupts) {
  buffer::CancelFlag flag{1};
  const std::vector<std::int64_t> ids = {1};
  EXPECT_FALSE(expansion_read_params(7, 0, ids, {}, &flag).has_value());
}

}  // namespace
}  // namespace keldorn::mem
