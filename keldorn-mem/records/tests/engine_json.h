// The JSON a test writes as text, read as the engine reads stored JSON; a text that does
// not read fails the test and gives an empty tree, so a typo in a fixture shows as such.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem::testing {

inline sql::JsonTree engine_json(std::string_view text) {
  auto tree = read_engine_json(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? std::move(*tree) : sql::JsonTree();
}

}  // namespace keldorn::mem::testing
