/*
 * Parses tsquery text and checks the tree, the error message or the encoded bytes. The table looks
 * at the tree as written, while the to_tsquery tests also normalise each lexeme and encode the
 * result. A last test renders random trees, parses the text and demands the same tree again. And
 * chains may come back grouped differently, so that test regroups both sides from the left before
 * comparing them.
 */
#include "keldorn-sql/fts/tsquery_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Kind = TsQueryNode::Kind;
using Node = std::unique_ptr<TsQueryNode>;

// The parsed tree as text, or "error: <message>".
std::string parsed(std::string_view text) {
  auto tree = parse_tsquery_text(text, nullptr);
  return tree ? tsquery_tree_text(**tree) : "error: " + tree.error().message();
}

// Unlike parsed, this runs the whole path: the lexemes are normalised under the configuration, the
// tree is encoded, and the text is rendered from the bytes.
std::string to_tsquery(TextSearchConfig config, std::string_view text) {
  auto value = eval_to_tsquery(config, text, nullptr);
  if (!value) return "error: " + value.error().message();
  return tsquery_to_text(value->bytes(), nullptr).value();
}

struct ParseCase {
  std::string name;
  std::string text;
  std::string want;
};

class ParseTsQuery : public ::testing::TestWithParam<ParseCase> {};

// Parses twice, without a flag and with a clear one, and expects the same outcome.
TEST_P(ParseTsQuery, BuildsTheTreeAsWritten) {
  EXPECT_EQ(parsed(GetParam().text), GetParam().want);
  buffer::CancelFlag flag{0};
  auto tree = parse_tsquery_text(GetParam().text, &flag);
  EXPECT_EQ(tree ? tsquery_tree_text(**tree) : "error: " + tree.error().message(), GetParam().want);
}

const std::string kComplexity =
    "error: invalid value: tsquery exceeds the complexity limit (4096 nodes, depth 64)";

// repeated("(", 2, "x", ")") gives "((x))"; without a close string the text simply ends after the
// middle.
std::string repeated(std::string_view open, int n, std::string_view middle,
                     std::string_view close = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += open;
  out += middle;
  for (int i = 0; i < n; ++i) out += close;
  return out;
}

// nested_nots(2) gives "!!'x'", since the renderer puts no brackets between one Not and the next.
std::string nested_nots(int n) {
  std::string out = "'x'";
  for (int i = 0; i < n; ++i) out = "!" + out;
  return out;
}

// Not binds more loosely than a phrase, so "!a <-> b" negates the whole phrase and a bare Not
// after <-> is refused. A suffix must touch its lexeme, and a letter that is no weight is left
// over as trailing input. Distance 70000 does not fit sixteen bits and gets a different message
// from 16384, which fits but is out of range; "a <0" shows that the range is checked before the
// closing bracket. Parentheses count towards the depth though they leave no node: 63 of them and
// the lexeme make 64, the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTsQuery,
    ::testing::Values(
        ParseCase{"AndBindsTighterThanOr", "a & b | c", "('a' & 'b' | 'c')"},
        ParseCase{"OrOfAnd", "a | b & c", "('a' | 'b' & 'c')"},
        ParseCase{"PhraseChainsFromTheLeft", "a <-> b <2> c", "'a' <-> 'b' <2> 'c'"},
        ParseCase{"NotTakesAWholePhrase", "!a <-> b", "!'a' <-> 'b'"},
        ParseCase{"ParenthesesGroup", " ( a | b ) & c ", "('a' | 'b') & 'c'"},
        ParseCase{"QuotedKeepsSpaces", "'New York':B", "'New York':B"},
        ParseCase{"SuffixPrefixAndWeights", "a:*ab", "'a':*AB"},
        ParseCase{"EmptySuffixAccepted", "a:", "'a'"},
        ParseCase{"LongestDistance", "a <16383> b", "'a' <16383> 'b'"},
        ParseCase{"UnicodeWord", "caf\xC3\xA9 & \xD9\xA3", "'caf\xC3\xA9' & '\xD9\xA3'"},
        ParseCase{"TrailingWord", "a b",
                  "error: invalid value: unexpected trailing input in tsquery: b"},
        ParseCase{"BadSuffixLeftOver", "a:x",
                  "error: invalid value: unexpected trailing input in tsquery: x"},
        ParseCase{"SpaceBeforeSuffix", "a :*",
                  "error: invalid value: unexpected trailing input in tsquery: :*"},
        ParseCase{"MissingParen", "(a", "error: invalid value: missing closing paren"},
        ParseCase{"UnterminatedQuote", "'abc",
                  "error: invalid value: unterminated quoted lexeme in tsquery"},
        ParseCase{"EmptyQuote", "''", "error: invalid value: empty lexeme in tsquery"},
        ParseCase{"SpaceInsidePhraseOp", "a < 2> b",
                  "error: invalid value: expected distance after '<' in phrase op"},
        ParseCase{"HalfArrow", "a <-b", "error: invalid value: expected '<->' phrase op"},
        ParseCase{"UnclosedDistance", "a <2 b",
                  "error: invalid value: expected '>' after distance"},
        ParseCase{"ZeroDistance", "a <0> b",
                  "error: invalid value: phrase distance 0 out of range 1..=16383"},
        ParseCase{"ZeroWithoutCloseReportsRange", "a <0",
                  "error: invalid value: phrase distance 0 out of range 1..=16383"},
        ParseCase{"DistanceAboveRange", "a <16384> b",
                  "error: invalid value: phrase distance 16384 out of range 1..=16383"},
        ParseCase{"DistanceBeyondSixteenBits", "a <70000> b",
                  "error: invalid value: invalid phrase distance: 70000"},
        ParseCase{"NotAfterPhrase", "a <-> !b", "error: invalid value: expected lexeme at: !b"},
        ParseCase{"EmptyQuery", "", "error: invalid value: expected lexeme at: "},
        ParseCase{"BlankQuery", " \t ", "error: invalid value: expected lexeme at: "},
        ParseCase{"VerticalTabIsNotSpace", "\va", "error: invalid value: expected lexeme at: \va"},
        ParseCase{"SixtyThreeParentheses", repeated("(", 63, "x", ")"), "'x'"},
        ParseCase{"SixtyFourParentheses", repeated("(", 64, "x", ")"), kComplexity},
        ParseCase{"SixtyThreeNots", repeated("!", 63, "x"), nested_nots(63)},
        ParseCase{"SixtyFourNots", repeated("!", 64, "x"), kComplexity}),
    [](const auto& info) { return info.param.name; });

// The And tag takes 1 byte, cats 1 + 2 + 4 + 2 = 9, the Not tag 1 and dog 1 + 2 + 3 + 2 = 8, which
// makes 19. Lengths are stored low byte first; the 8 after cats is weight A and the 1 is the
// prefix flag.
TEST(ToTsQuery, SimpleWorkedExampleIsNineteenBytes) {
  auto value = eval_to_tsquery(TextSearchConfig::Simple, "Cats:*A & !dog", nullptr);
  ASSERT_TRUE(value) << value.error().message();
  const std::vector<std::uint8_t> want = {1, 0, 4, 0, 'c', 'a', 't', 's', 8, 1,
                                          3, 0, 3, 0, 'd', 'o', 'g', 0,   0};
  EXPECT_EQ(std::vector<std::uint8_t>(value->bytes().begin(), value->bytes().end()), want);
  EXPECT_EQ(tsquery_to_text(value->bytes(), nullptr).value(), "'cats':*A & !'dog'");
}

// A stop word is an error here rather than a word to drop, and the message quotes it as written,
// 'The' and not 'the'. The simple configuration keeps such words and only lowers their case.
// Weights survive the stemming, as Dogs:A shows.
TEST(ToTsQuery, NormalisesEveryLexeme) {
  constexpr auto kEnglish = TextSearchConfig::English;
  constexpr auto kSimple = TextSearchConfig::Simple;
  EXPECT_EQ(to_tsquery(kEnglish, "Cats & (running | !Dogs:A)"), "'cat' & ('run' | !'dog':A)");
  EXPECT_EQ(to_tsquery(kEnglish, "a & the"),
            "error: invalid value: tsquery: lexeme 'a' is a stop-word");
  EXPECT_EQ(to_tsquery(kEnglish, "cat & The"),
            "error: invalid value: tsquery: lexeme 'The' is a stop-word");
  EXPECT_EQ(to_tsquery(kSimple, "a & the"), "'a' & 'the'");
  EXPECT_EQ(to_tsquery(kSimple, "'New York':B"), "'new york':B");
  EXPECT_EQ(to_tsquery(kSimple, "'\xFF'"),
            "error: invalid value: tsquery lexeme has invalid UTF-8");
  buffer::CancelFlag flag{1};
  auto stopped = eval_to_tsquery(kSimple, "a", &flag);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), interrupted_error().message());
}

// Random trees of the shapes the parser builds, rendered and read back.
class TreeGenerator {
 public:
  // The seed is fixed by the caller, so repeated runs of one build see the same trees.
  explicit TreeGenerator(std::uint32_t seed) : random_(seed) {}

  // The budget falls by at least one at every level and a budget of 1 gives a lexeme, so the
  // recursion ends and tree(40) is at most 40 levels deep. C++ leaves open which of the two
  // subtrees is grown first, so another compiler may grow other trees from the same seed.
  Node tree(int budget) {
    if (budget <= 1 || pick(4) == 0) return lexeme();
    switch (pick(4)) {
      case 0:
        return make_tsquery_operator(Kind::And, tree(budget / 2), tree(budget / 2));
      case 1:
        return make_tsquery_operator(Kind::Or, tree(budget / 2), tree(budget / 2));
      case 2:
        return make_tsquery_operator(Kind::Not, tree(budget - 1));
      default:
        // The product is 0 in at least a third of the draws, which gives the plain distance 1; the
        // largest value is 1 + 2 * 5999 = 11999, within the parser's 16383.
        return make_tsquery_operator(Kind::Phrase, tree(budget / 2), tree(budget / 2),
                                     static_cast<std::uint16_t>(1 + pick(3) * pick(6000)));
    }
  }

 private:
  std::uint32_t pick(std::uint32_t n) { return random_() % n; }

  Node lexeme() {
    // Several entries hold spaces or operator characters and can be read back only because lexemes
    // are rendered in quotes. None holds a quote itself, since the renderer does not escape one.
    // The number of entries must match pick(7).
    static const char* const kWords[] = {"a",   "cat", "New York", "x_1", "\xC3\xA9t\xC3\xA9",
                                         "<->", "&|!"};
    // Weights stay within 0 to 15, the four bits that have letters; a higher bit would be rendered
    // as a bare colon and lost on reading.
    return make_tsquery_lexeme(kWords[pick(7)], static_cast<std::uint8_t>(pick(16)), pick(2) == 0);
  }

  std::mt19937 random_;
};

// And is associative in meaning; its chains read back grouped from the left, so the
// trees are compared with every And chain regrouped that way.
// Both children of `n` are regrouped already.
Node regroup_top(Node n) {
  // Turns a & ((b & c) & d) into a & (b & c) on the left and d on the right. The new left side has
  // an And on its right again, so it is regrouped in turn and ends as ((a & b) & c) & d.
  while (n->kind == Kind::And && n->right->kind == Kind::And) {
    // Taken out of the tree first, so that the node stays alive while its two children are moved
    // to their new places.
    Node right = std::move(n->right);
    n->left =
        regroup_top(make_tsquery_operator(Kind::And, std::move(n->left), std::move(right->left)));
    n->right = std::move(right->right);
  }
  return n;
}

// Children come first because regroup_top relies on them. A Not has no right child and a lexeme
// has neither, hence the null checks.
Node left_grouped(Node n) {
  if (n->left) n->left = left_grouped(std::move(n->left));
  if (n->right) n->right = left_grouped(std::move(n->right));
  return regroup_top(std::move(n));
}

TEST(TsQueryRoundTrip, EveryRenderedTreeReadsBackAsTheSameTree) {
  TreeGenerator generator(50);
  for (int round = 0; round < 2000; ++round) {
    // Budgets run from 1 to 40, so single lexemes come up as well as larger trees.
    Node original = left_grouped(generator.tree(1 + round % 40));
    const std::string text = tsquery_tree_text(*original);
    auto back = parse_tsquery_text(text, nullptr);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    const std::string again = tsquery_tree_text(*left_grouped(std::move(*back)));
    ASSERT_EQ(again, text);
    auto original_bytes = encode_tsquery(*original);
    // The text is parsed a second time because the first tree was moved away for the rendering
    // above.
    auto back_bytes = encode_tsquery(*left_grouped(parse_tsquery_text(text, nullptr).value()));
    ASSERT_TRUE(original_bytes && back_bytes) << text;
    // The bytes hold the tags, distances, weights and prefix flags in tree order, so this compares
    // structure and not just appearance.
    ASSERT_EQ(*original_bytes, *back_bytes) << text;
  }
}

}  // namespace
}  // namespace keldorn::sql
