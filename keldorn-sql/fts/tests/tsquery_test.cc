/*
 * Checks the stored form of a tsquery in both directions: bytes to tree and text, and tree to
 * bytes. Small builders put the bytes together by hand, so the decoder is tested against the
 * layout itself and not against the encoder's output. They also make damaged input and trees right
 * at the limits of 4096 nodes and depth 64. The encoding tests then show that decoded trees give
 * their bytes back and that trees over a limit are refused.
 */
#include "keldorn-sql/fts/tsquery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace tsquery_test {

using Bytes = std::vector<std::uint8_t>;

// A stored lexeme is tag 0, a two-byte length with the low byte first, the text, the weights and
// the flags: lex("ab", 6, 1) is 0 2 0 'a' 'b' 6 1.
Bytes lex(std::string_view text, std::uint8_t weights = 0, std::uint8_t flags = 0) {
  Bytes out{0, static_cast<std::uint8_t>(text.size()), static_cast<std::uint8_t>(text.size() >> 8)};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(weights);
  out.push_back(flags);
  return out;
}

// Joins tag 1 (And), 2 (Or) or 3 (Not) to its operands, left before right. A Not leaves out the
// right one; leaving it out for an And makes the cut-off input of MissingRightChild.
Bytes op(std::uint8_t tag, const Bytes& left, const Bytes& right = {}) {
  Bytes out{tag};
  out.insert(out.end(), left.begin(), left.end());
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

// The distance stands between tag 4 and the operands, low byte first: 20000 becomes 0x20 0x4E. No
// range is checked, so rows can store distances that the parser refuses.
Bytes phrase(std::uint16_t distance, const Bytes& left, const Bytes& right) {
  Bytes out{4, static_cast<std::uint8_t>(distance), static_cast<std::uint8_t>(distance >> 8)};
  out.insert(out.end(), left.begin(), left.end());
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

Bytes with_extra(Bytes bytes, std::uint8_t extra) {
  bytes.push_back(extra);
  return bytes;
}

// 63 And nodes down the left side: the deepest lexeme sits at depth and_count + 1.
Bytes left_deep_and(int and_count) {
  Bytes out = lex("x");
  for (int i = 0; i < and_count; ++i) out = op(1, out, lex("y"));
  return out;
}

// A complete binary tree of Or nodes over lexemes: 2^levels - 1 nodes.
Bytes complete_tree(int levels) {
  // Twelve levels give 4095 nodes at depth 12 only, so one or two Not nodes on top reach or pass
  // the node limit while the depth stays far below its own.
  if (levels == 1) return lex("z");
  Bytes half = complete_tree(levels - 1);
  return op(2, half, half);
}

struct TextCase {
  std::string name;
  // A braced list holds the bytes themselves: {5} is a single byte of value 5, not five bytes.
  Bytes bytes;
  std::string want;  // the text, or "error: <message>"
};

std::string show(const SqlResult<std::string>& text) {
  return text ? *text : "error: " + text.error().message();
}

const std::string kComplexity =
    "error: invalid value: tsquery exceeds the complexity limit (4096 nodes, depth 64)";

class TsQueryText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TsQueryText, DecodesAndRenders) {
  EXPECT_EQ(show(tsquery_to_text(GetParam().bytes, nullptr)), GetParam().want);
  buffer::CancelFlag flag{0};
  EXPECT_EQ(show(tsquery_to_text(GetParam().bytes, &flag)), GetParam().want);
}

// Brackets appear where the text would otherwise read back as another tree: a Not below a phrase
// needs them, because "!'a' <-> 'b'" negates the phrase. A phrase on the right of a phrase gets
// them too, while one on the left does not, as chains group from the left. Decoding is more
// lenient than parsing, so distances 0 and 20000 are shown as stored. The byte 0xFF is not valid
// UTF-8 and comes out as the replacement character EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Values, TsQueryText,
    ::testing::Values(
        TextCase{"AndOfTwoLexemes", op(1, lex("a"), lex("b")), "'a' & 'b'"},
        TextCase{"OrIsParenthesised", op(1, lex("a"), op(2, lex("b"), lex("c"))),
                 "'a' & ('b' | 'c')"},
        TextCase{"NotBelowPhraseBracketed", phrase(1, op(3, lex("a")), lex("b")), "(!'a') <-> 'b'"},
        TextCase{"PhraseBelowNotUnbracketed", op(3, phrase(1, lex("a"), lex("b"))), "!'a' <-> 'b'"},
        TextCase{"AndBelowNotBracketed", op(3, op(1, lex("a"), lex("b"))), "!('a' & 'b')"},
        TextCase{"AndBelowPhraseBracketed", phrase(2, lex("a"), op(1, lex("b"), lex("c"))),
                 "'a' <2> ('b' & 'c')"},
        TextCase{"PhraseRightOfPhraseBracketed", phrase(1, lex("a"), phrase(1, lex("b"), lex("c"))),
                 "'a' <-> ('b' <-> 'c')"},
        TextCase{"PhraseLeftOfPhraseUnbracketed",
                 phrase(2, phrase(1, lex("a"), lex("b")), lex("c")), "'a' <-> 'b' <2> 'c'"},
        TextCase{"AndBelowOr", op(2, op(1, lex("a"), lex("b")), lex("c")), "('a' & 'b' | 'c')"},
        TextCase{"PhraseDistanceShown", phrase(3, lex("a"), lex("b")), "'a' <3> 'b'"},
        TextCase{"PhraseDistanceZeroDecodes", phrase(0, lex("a"), lex("b")), "'a' <0> 'b'"},
        TextCase{"PhraseDistanceBeyondBuildersDecodes", phrase(20000, lex("a"), lex("b")),
                 "'a' <20000> 'b'"},
        TextCase{"PrefixAndWeightsAD", lex("x", 9, 1), "'x':*AD"},
        TextCase{"NoWeightsNoPrefix", lex("x"), "'x'"},
        TextCase{"UnknownWeightBitShowsColonOnly", lex("x", 16), "'x':"},
        TextCase{"FlagsByteAllSetIsPrefix", lex("x", 0, 0xFF), "'x':*"},
        TextCase{"QuoteInsideLexemeUnescaped", lex("it's"), "'it's'"},
        TextCase{"InvalidUtf8Replaced", lex("a\xFF"), "'a\xEF\xBF\xBD'"},
        TextCase{"EmptyBytes", {}, "error: invalid value: truncated tsquery"},
        TextCase{"UnknownTag", {5}, "error: invalid value: unknown tsquery tag: 5"},
        TextCase{"TrailingByte", with_extra(lex("a"), 0),
                 "error: invalid value: trailing tsquery bytes"},
        TextCase{"MissingWeightAndFlags",
                 {0, 1, 0, 'a'},
                 "error: invalid value: truncated tsquery lex body"},
        TextCase{"MissingLexemeLength", {0, 1}, "error: invalid value: truncated tsquery lex"},
        TextCase{
            "MissingPhraseDistance", {4, 1}, "error: invalid value: truncated phrase distance"},
        TextCase{"MissingRightChild", op(1, lex("a")), "error: invalid value: truncated tsquery"},
        TextCase{"Depth64Decodes", left_deep_and(63),
                 std::string("'x'") +
                     [] {
                       // 63 And nodes put x at depth 64, the last that decodes. One more is
                       // refused for its depth, as 129 nodes are well within the node limit.
                       std::string tail;
                       for (int i = 0; i < 63; ++i) tail += " & 'y'";
                       return tail;
                     }()},
        TextCase{"Depth65Refused", left_deep_and(64), kComplexity},
        TextCase{"Nodes4097Refused", op(3, op(3, complete_tree(12))), kComplexity}),
    [](const auto& info) { return info.param.name; });

TEST(TsQueryDecode, ExactlyTheNodeLimitDecodes) {
  // One Not over 4095 nodes makes exactly 4096.
  const Bytes bytes = op(3, complete_tree(12));
  auto tree = decode_tsquery(bytes);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  EXPECT_EQ(count_tsquery_nodes(**tree, nullptr).value(), 4096u);
}

// Weights 6 are the bits 4 and 2, shown as BC. A Not keeps its operand in left and has a null
// right, so code that walks a tree must not follow right blindly.
TEST(TsQueryDecode, FieldsOfEachNode) {
  auto tree = decode_tsquery(phrase(7, lex("ab", 6, 1), op(3, lex("c"))));
  ASSERT_TRUE(tree.has_value());
  const TsQueryNode& root = **tree;
  EXPECT_EQ(root.kind, TsQueryNode::Kind::Phrase);
  EXPECT_EQ(root.distance, 7);
  EXPECT_EQ(root.left->text, "ab");
  EXPECT_EQ(root.left->weights, 6);
  EXPECT_TRUE(root.left->prefix);
  EXPECT_EQ(root.right->kind, TsQueryNode::Kind::Not);
  EXPECT_EQ(root.right->left->text, "c");
  EXPECT_EQ(root.right->right, nullptr);
  EXPECT_EQ(tsquery_tree_text(root), "'ab':*BC <7> (!'c')");
}

TEST(TsQueryDecode, SetFlagInterruptsEveryStep) {
  buffer::CancelFlag flag{1};
  const Bytes bytes = op(1, lex("a"), lex("b"));
  auto decoded = decode_tsquery_interruptible(bytes, &flag);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), interrupted_error().message());
  // Decoded without a flag, because rendering and counting need a finished tree before their own
  // check of the flag can be seen.
  auto tree = decode_tsquery(bytes);
  ASSERT_TRUE(tree.has_value());
  EXPECT_FALSE(render_tsquery(**tree, &flag).has_value());
  EXPECT_FALSE(count_tsquery_nodes(**tree, &flag).has_value());
  EXPECT_FALSE(tsquery_to_text(bytes, &flag).has_value());
}

// One tag byte and two lexemes of 1 + 2 + 1 + 2 = 6 bytes each make 13.
TEST(TsQueryEncode, AndOfTwoLexemesIsThirteenBytes) {
  auto root = make_tsquery_operator(TsQueryNode::Kind::And, make_tsquery_lexeme("a"),
                                    make_tsquery_lexeme("b"));
  auto bytes = encode_tsquery(*root);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, (Bytes{1, 0, 1, 0, 'a', 0, 0, 0, 1, 0, 'b', 0, 0}));
}

// Every stored form that decodes encodes back to the same bytes, the prefix flag
// normalised to 1.
TEST(TsQueryEncode, DecodedTreesEncodeBack) {
  // Includes a distance of 0 and trees exactly at the depth and node limits, so encoding must
  // accept whatever decoding accepts there.
  const Bytes cases[] = {
      op(1, lex("a"), op(2, lex("b", 9, 1), op(3, lex("c")))),
      phrase(16383, lex("x"), phrase(0, lex("y"), lex("z"))),
      left_deep_and(63),
      op(3, complete_tree(12)),
  };
  for (const Bytes& bytes : cases) {
    auto tree = decode_tsquery(bytes);
    ASSERT_TRUE(tree) << tree.error().message();
    auto again = encode_tsquery(**tree);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, bytes);
  }
  // Any bits beyond the plain prefix flag are lost in the tree, so 0xFF is written back as 1 and
  // this case cannot stand in the list above.
  auto tree = decode_tsquery(lex("p", 0, 0xFF));
  ASSERT_TRUE(tree);
  EXPECT_EQ(encode_tsquery(**tree).value(), lex("p", 0, 1));
}

TEST(TsQueryEncode, LimitsAreEnforcedBeforeAnyByteIsWritten) {
  // A left-deep chain of 64 And nodes puts its deepest lexeme at depth 65.
  std::unique_ptr<TsQueryNode> deep = make_tsquery_lexeme("x");
  for (int i = 0; i < 64; ++i) {
    deep = make_tsquery_operator(TsQueryNode::Kind::And, std::move(deep), make_tsquery_lexeme("y"));
  }
  // 4097 nodes: a Not over the 4096 nodes of a tree that encodes.
  auto wide = decode_tsquery(op(3, complete_tree(12)));
  ASSERT_TRUE(wide);
  auto too_wide = make_tsquery_operator(TsQueryNode::Kind::Not, std::move(*wide));
  // One byte more than a two-byte length can express.
  auto too_long = make_tsquery_lexeme(std::string(65536, 'q'));
  // The pointers only borrow the trees, which the variables above keep alive. substr(7) drops the
  // "error: " that kComplexity carries for show.
  const std::pair<const TsQueryNode*, std::string> refused[] = {
      {deep.get(), kComplexity.substr(7)},
      {too_wide.get(), kComplexity.substr(7)},
      {too_long.get(), "invalid value: FTS lexeme is 65536 bytes; the maximum is 65535"},
  };
  for (const auto& [tree, message] : refused) {
    // The check on its own and the encoder must refuse a tree with the same message.
    auto checked = check_tsquery_complexity(*tree);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), message);
    auto bytes = encode_tsquery(*tree);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message(), message);
  }
  buffer::CancelFlag flag{1};
  // A single short lexeme is within the limits, so only the set flag can make this fail.
  auto interrupted = encode_tsquery_interruptible(*make_tsquery_lexeme("a"), &flag);
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().message(), interrupted_error().message());
}

}  // namespace tsquery_test
}  // namespace
}  // namespace keldorn::sql
