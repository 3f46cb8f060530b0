// Reading JSON literals in tests the way frames are read (number texts kept as sent).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mcp::testing {

inline sql::JsonTree frame_json(std::string_view text) {
  auto tree = sql::read_json_tree(text, {.max_nesting = 129, .canonical_integers = false});
  EXPECT_TRUE(tree.has_value()) << text;
  return tree ? std::move(*tree) : sql::JsonTree();
}

inline std::string compact(const sql::JsonTree& tree) {
  return sql::json_text(tree);
}

}  // namespace keldorn::mcp::testing
