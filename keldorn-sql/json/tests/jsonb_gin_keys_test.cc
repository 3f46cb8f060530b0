/*
 * Pins the index keys that the two operator classes extract from a JSON document, and the hash
 * below the path keys. Each document is parsed, its keys are collected into a vector, then sorted,
 * stripped of duplicates and shown as hex, so the tests do not depend on the order of extraction.
 * The expected bytes are exact, and any change to the key format shows up here.
 */
#include "keldorn-sql/json/jsonb_gin_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/tests/jsonb_test_support.h"

namespace keldorn::sql {
namespace {

using testing::to_hex;

// The keys as the index code keeps them: sorted, unique, hex, joined by "; ".
std::string sorted_keys(std::vector<GinKey> keys) {
  // Sorting has to come first, because std::unique drops only neighbouring duplicates.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : "; ") + to_hex(k);
  return out;
}

std::string ops_keys(std::string_view json) {
  auto tree = read_json_tree(json);
  EXPECT_TRUE(tree.has_value());
  std::vector<GinKey> keys;
  CancellationPoll none;
  EXPECT_TRUE(gin_ops_keys(*tree, keys, none).has_value());
  return sorted_keys(std::move(keys));
}

std::string path_keys(std::string_view json) {
  auto tree = read_json_tree(json);
  EXPECT_TRUE(tree.has_value());
  std::vector<GinKey> keys;
  CancellationPoll none;
  EXPECT_TRUE(gin_path_keys(*tree, 0, keys, none).has_value());
  return sorted_keys(std::move(keys));
}

struct GinCase {
  const char* name;
  std::string json;
  std::string ops;
  std::string path;  // empty: not checked here
};

class GinKeys : public ::testing::TestWithParam<GinCase> {};

TEST_P(GinKeys, BothOperatorClasses) {
  EXPECT_EQ(ops_keys(GetParam().json), GetParam().ops);
  if (!GetParam().path.empty()) {
    EXPECT_EQ(path_keys(GetParam().json), GetParam().path);
  }
}

// For {"a":1} the first class gives 01 and the key, then 02, the key, 00 and the value's text: 02
// 61 00 31. Array elements give 03 and their text. A member holding a container gets no 02 key,
// and a bare scalar gives no key at all. The second class gives four bytes per scalar; {"a":1} and
// {"a":[1,2]} share D5 81 37 1D because array levels leave the path unchanged.
INSTANTIATE_TEST_SUITE_P(
    Documents, GinKeys,
    ::testing::Values(
        GinCase{"OneMember", "{\"a\":1}", "01 61; 02 61 00 31", "D5 81 37 1D"},
        GinCase{"MemberAndArray", "{\"a\":1,\"b\":[true,\"x\"]}",
                "01 61; 01 62; 02 61 00 31; 03 74 72 75 65; 03 78", ""},
        GinCase{"ArrayMember", "{\"a\":[1,2]}", "01 61; 03 31; 03 32", "D5 81 37 1D; F9 63 13 0D"},
        GinCase{"BareNumber", "1", "", "AF 1D 2A 2F"},
        GinCase{"BareNull", "null", "", "01 00 00 00"},
        GinCase{"BareTrue", "true", "", "02 00 00 00"},
        GinCase{"BareFalse", "false", "", "04 00 00 00"}, GinCase{"EmptyObject", "{}", "", ""},
        GinCase{"EmptyArray", "[]", "", ""},
        GinCase{"NestedObjectPairOnlyInside", "{\"a\":{\"b\":1}}", "01 61; 01 62; 02 62 00 31", ""},
        GinCase{"NestedArraysShareThePrefix", "[1,[2]]", "03 31; 03 32", ""}),
    [](const ::testing::TestParamInfo<GinCase>& info) { return std::string(info.param.name); });

TEST(GinPathKeys, NumbersHashByValueStringsByBytes) {
  EXPECT_EQ(path_keys("[1,[2]]"), path_keys("[1,2]"));
  EXPECT_EQ(path_keys("{\"a\":1}"), path_keys("{\"a\":1.0}"));
  EXPECT_EQ(path_keys("1"), path_keys("1e0"));
  // Zero and negative zero are equal in value, so they have to share a key.
  EXPECT_EQ(path_keys("0"), path_keys("-0.0"));
  // The first class keys on the number's text, so 1 and 1.0 stay apart although their path keys
  // agree.
  EXPECT_NE(ops_keys("{\"a\":1}"), ops_keys("{\"a\":1.0}"));
  // A string and a number with the same characters must not share a path key.
  EXPECT_NE(path_keys("\"1\""), path_keys("1"));
  EXPECT_NE(path_keys("1.5"), path_keys("1"));
}

TEST(IndexHash, ShortAndBulkForms) {
  const std::uint8_t a[] = {'a'};
  // Exact values, so that a change to the hash that still spreads keys well does not go unnoticed.
  EXPECT_EQ(index_hash32(a), 0x190ECE3Du);
  const std::uint8_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(index_hash32(one), 0x2F2A1DAFu);
  // 16 bytes take the short form with two 8-byte reads, 17 run the bulk loop once,
  // where the first byte counts.
  std::vector<std::uint8_t> k16(16, 'k'), k17(17, 'k');
  EXPECT_NE(index_hash_bytes(k16), index_hash_bytes(k17));
  auto k17b = k17;
  k17b[0] = 'j';
  EXPECT_NE(index_hash_bytes(k17), index_hash_bytes(k17b));
}

TEST(GinKeysCancellation, ASetFlagStopsTheWalk) {
  JsonTree::Array many(300, JsonTree::number("1"));
  JsonTree doc = JsonTree::array(std::move(many));
  buffer::CancelFlag flag{1};
  std::vector<GinKey> keys;
  CancellationPoll ops(&flag);
  EXPECT_FALSE(gin_ops_keys(doc, keys, ops).has_value());
  CancellationPoll path(&flag);
  // The path walk has to notice the flag on a single scalar, while the other walk is given 300
  // elements to reach a read.
  EXPECT_FALSE(gin_path_keys(JsonTree::number("1"), 0, keys, path).has_value());
}

}  // namespace
}  // namespace keldorn::sql
