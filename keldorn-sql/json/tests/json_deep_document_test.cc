#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/conversions/value_json.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"

namespace keldorn::sql {
namespace {

constexpr int kDepth = 100'000;

// `depth` containers around 1, alternating {"k": ...} and [...], as compact text.
std::string deep_text(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "{\"k\":" : "[";
  }
  for (int i = depth - 1; i >= 0; --i) close += i % 2 == 0 ? "}" : "]";
  return open + "1" + close;
}

// One document far deeper than the stack could hold a frame per level goes through
// every walk: the text reader (with its nesting limit lifted), the compact writer, the
// JSONB encoder and decoder, the SQL value conversions, copy, comparison and release.
TEST(DeepJsonDocument, HundredThousandLevelsThroughEveryWalk) {
  const std::string text = deep_text(kDepth);
  JsonReaderOptions unlimited;
  unlimited.max_nesting = kDepth + 1;
  auto tree = read_json_tree(text, unlimited);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(json_text(*tree), text);

  CancellationPoll poll(nullptr);
  auto rendered = render_json_text(*tree, false, poll);
  ASSERT_TRUE(rendered.has_value());
  EXPECT_EQ(*rendered, text);

  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(encode_jsonb(*tree, bytes).has_value());
  auto decoded = decode_jsonb(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, *tree);

  auto jsonb = json_to_value_interruptible(*tree, DataType::of(ValueTag::Jsonb), poll);
  ASSERT_TRUE(jsonb.has_value());
  auto back = value_to_json(*jsonb, poll);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *tree);
  auto as_json = sql_value_to_json(*jsonb, poll);
  ASSERT_TRUE(as_json.has_value());
  JsonTree copy = *as_json;
  EXPECT_EQ(copy, *tree);
}

// The default limit refuses such a text with the limit's message, never a crash, and a
// JSON value holding it fails the same way when it is read.
TEST(DeepJsonDocument, DefaultLimitRefusesTheText) {
  const std::string text = deep_text(kDepth);
  auto refused = read_json_tree(text);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 1 column 384");

  CancellationPoll poll(nullptr);
  auto read = value_to_json(Value::json(text), poll);
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("recursion limit exceeded"), std::string::npos)
      << read.error().message();
}

}  // namespace
}  // namespace keldorn::sql
