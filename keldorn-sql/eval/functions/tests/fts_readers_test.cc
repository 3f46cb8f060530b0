/*
 * Runs the tsvector entry counter and the tsquery node counter over hand-built byte strings and
 * checks the count or the exact error message. Tables of cases feed two parameterized suites, and
 * both hand their result to one shared check. Small builders assemble tsquery bytes in prefix
 * order, an operator before its operands. The two plain tests at the end cover the interrupt flag
 * and the node limit, whose input is too large to write out as a table row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "keldorn-sql/eval/functions/tests/function_case.h"
#include "keldorn-sql/eval/functions/tsquery_node_count.h"
#include "keldorn-sql/eval/functions/tsvector_entry_count.h"

namespace keldorn::sql {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ReaderCase {
  std::string label;
  Bytes bytes;
  // The alternative held selects the expectation: a number means success with that count, a string
  // means failure with that exact message.
  std::variant<std::uint64_t, std::string> want;
};

void expect_count(const SqlResult<std::uint64_t>& got, const ReaderCase& c) {
  if (const auto* n = std::get_if<std::uint64_t>(&c.want)) {
    // The ASSERT macros return from this void helper when they fail, so the value or error below
    // is read only when it exists.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *n);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), std::get<std::string>(c.want));
  }
}

class TsVectorEntryCountTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TsVectorEntryCountTest, CountsOrRefusesTheEntries) {
  expect_count(tsvector_entry_count(GetParam().bytes, nullptr), GetParam());
}

// Multi-byte numbers are little-endian. After a zero byte and a four-byte entry count, each entry
// has a two-byte length, the lexeme, a two-byte position count and two bytes per position. "short
// positions" announces 2 positions but carries bytes for one.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsVectorEntryCountTest,
    ::testing::Values(
        ReaderCase{"no entries", {0, 0, 0, 0, 0}, std::uint64_t{0}},
        ReaderCase{
            "two entries",
            {0, 2, 0, 0, 0, 3, 0, 'c', 'a', 't', 1, 0, 0x01, 0xC0, 3, 0, 'd', 'o', 'g', 0, 0},
            std::uint64_t{2}},
        ReaderCase{"empty", {}, "invalid value: empty tsvector"},
        ReaderCase{"short header", {0, 1, 0, 0}, "invalid value: truncated tsvector header"},
        ReaderCase{
            "missing lexeme length", {0, 1, 0, 0, 0, 3}, "invalid value: truncated tsvector lex"},
        ReaderCase{
            "short lexeme", {0, 1, 0, 0, 0, 3, 0, 'c'}, "invalid value: truncated lex bytes"},
        ReaderCase{"missing position count",
                   {0, 1, 0, 0, 0, 1, 0, 'c', 1},
                   "invalid value: truncated pos count"},
        ReaderCase{"short positions",
                   {0, 1, 0, 0, 0, 1, 0, 'c', 2, 0, 1, 0},
                   "invalid value: truncated positions"}),
    testing::case_label<ReaderCase>);

class TsQueryNodeCountTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TsQueryNodeCountTest, CountsOrRefusesTheNodes) {
  expect_count(tsquery_node_count(GetParam().bytes, nullptr), GetParam());
}

// A zero tag, the two-byte length 1, the character, then two zero bytes that the reader requires
// even for a plain lexeme.
Bytes lexeme(char c) {
  return {0, 1, 0, static_cast<std::uint8_t>(c), 0, 0};
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  // A braced part such as {1} is a vector holding the single byte 1, not a vector of that size.
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A left-deep chain of `ands` And nodes over lexemes.
Bytes and_chain(int ands) {
  Bytes out;
  // With two ands the bytes are 1 1 L L L, read as And(And(L, L), L): 5 nodes, depth 3. In general
  // n ands give 2n + 1 nodes at depth n + 1.
  for (int i = 0; i < ands; ++i) out.push_back(1);
  Bytes leaf = lexeme('a');
  out.insert(out.end(), leaf.begin(), leaf.end());
  for (int i = 0; i < ands; ++i) out.insert(out.end(), leaf.begin(), leaf.end());
  return out;
}

// Both limits report this same text, so each test must exceed only one of them to show which was
// hit.
const std::string kComplexity =
    "invalid value: tsquery exceeds the complexity limit (4096 nodes, depth 64)";

// The depth 65 case has just 129 nodes, so only the depth limit can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TsQueryNodeCountTest,
    ::testing::Values(
        ReaderCase{"one lexeme", lexeme('a'), std::uint64_t{1}},
        ReaderCase{"and of or", joined({{1}, lexeme('a'), {2}, lexeme('b'), lexeme('c')}),
                   std::uint64_t{5}},
        ReaderCase{"and not", joined({{1}, lexeme('a'), {3}, lexeme('b')}), std::uint64_t{4}},
        ReaderCase{"phrase", joined({{4, 3, 0}, lexeme('a'), lexeme('b')}), std::uint64_t{3}},
        ReaderCase{"empty", {}, "invalid value: truncated tsquery"},
        ReaderCase{"unknown tag", {5}, "invalid value: unknown tsquery tag: 5"},
        ReaderCase{"trailing byte", joined({lexeme('a'), {0}}),
                   "invalid value: trailing tsquery bytes"},
        ReaderCase{
            "lexeme without flags", {0, 1, 0, 'a'}, "invalid value: truncated tsquery lex body"},
        ReaderCase{"lexeme without length", {0, 1}, "invalid value: truncated tsquery lex"},
        ReaderCase{"phrase without distance", {4, 1}, "invalid value: truncated phrase distance"},
        ReaderCase{"depth 64", and_chain(63), std::uint64_t{127}},
        ReaderCase{"depth 65", and_chain(64), kComplexity}),
    testing::case_label<ReaderCase>);

TEST(FtsReaders, ASetFlagInterrupts) {
  // Both inputs are counted successfully in the tables above when the flag pointer is null, so the
  // failure here comes from the flag.
  std::atomic<std::uint8_t> flag{1};
  EXPECT_FALSE(tsvector_entry_count(Bytes{0, 0, 0, 0, 0}, &flag).has_value());
  EXPECT_FALSE(tsquery_node_count(lexeme('a'), &flag).has_value());
}

TEST(FtsReaders, ExactlyTheNodeLimitIsAccepted) {
  // A complete binary tree of And nodes twelve levels deep holds 4095 nodes.
  Bytes tree;
  // The lambda calls itself through this std::function, which needs the named type because auto
  // could not be used inside its own initializer.
  std::function<void(int)> complete = [&](int depth) {
    if (depth == 1) {
      Bytes leaf = lexeme('x');
      tree.insert(tree.end(), leaf.begin(), leaf.end());
      return;
    }
    tree.push_back(1);
    complete(depth - 1);
    complete(depth - 1);
  };
  complete(12);
  // A Not on top adds one node, 4095 + 1 = 4096, at depth 13.
  auto at_limit = tsquery_node_count(joined({{3}, tree}), nullptr);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message();
  EXPECT_EQ(*at_limit, 4096u);
  // An And with one more lexeme gives 1 + 4095 + 1 = 4097 nodes, still at depth 13, so the node
  // limit alone is exceeded.
  auto over = tsquery_node_count(joined({{1}, tree, lexeme('y')}), nullptr);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), kComplexity);
}

}  // namespace
}  // namespace keldorn::sql
