/*
 * Checks what parse_json_path makes of a path text: a tree, compared as rendered text, or an error
 * with its message and position. Two tables of string pairs each feed one parameterized body, the
 * first mostly for accepted paths and the second for refused ones. The tests after them cover what
 * a string pair cannot show: session zone detection, bounds on parser steps, depth limits and
 * cancellation. Expected trees depend on the parser and on path_tree_text together, so a change to
 * either can alter the tables.
 */
#include "sql-json-path/parser/path_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "sql-json-path/syntax/path_tree_text.h"

namespace keldorn::json_path {
namespace {

// Folds success and failure into one string, so a row can expect an error where a tree would
// stand, as "$.decimal(5,)" does, and a failed comparison prints the parser's message instead of
// only saying that parsing failed.
std::string parsed(std::string_view text) {
  auto path = parse_json_path(text);
  if (!path) return "error: " + path.error().text();
  return path_tree_text(*path);
}

// Both views point at string literals, which outlive the registered parameters. A row built from a
// temporary std::string would dangle by the time its test runs.
struct TreeCase {
  std::string_view path;
  std::string_view tree;
};

class PathTreeTest : public ::testing::TestWithParam<TreeCase> {};

// The path is streamed into the failure message because the test's own name carries only a row
// index.
TEST_P(PathTreeTest, RendersTree) {
  EXPECT_EQ(parsed(GetParam().path), GetParam().tree) << GetParam().path;
}

// Rows come in near pairs that mark a boundary. Keywords ignore case but member names keep it.
// Parentheses vanish around "$" yet stay as Paren around "$ + 1", and around a predicate only once
// an accessor follows. Unary plus folds into a number while minus stays a node, so "1 - -1" gives
// Sub(1, Minus(1)). "*" and "%" share one precedence and group to the left: "1 + 2 * 3 % 4"
// becomes Add(1, Mod(Mul(2, 3), 4)). Method arguments too large for 64 bits clamp to the nearest
// limit, and a level range with equal ends collapses to One.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTreeTest,
    ::testing::Values(
        TreeCase{"$", "lax Root"}, TreeCase{"strict $.a", "strict Member(Root, \"a\")"},
        TreeCase{"STRICT $.A", "strict Member(Root, \"A\")"},
        TreeCase{"strict$.a", "strict Member(Root, \"a\")"}, TreeCase{"lax$", "lax Root"},
        TreeCase{"$.a[0]", "lax Element(Member(Root, \"a\"), [Index(0)])"},
        TreeCase{"$ . a", "lax Member(Root, \"a\")"},
        TreeCase{"$.\"a b\"", "lax Member(Root, \"a b\")"},
        TreeCase{"$[\"a\"]", "lax Element(Root, [Index(\"a\")])"},
        TreeCase{"$.1a", "lax Member(Root, \"1a\")"},
        TreeCase{"$.type", "lax Member(Root, \"type\")"}, TreeCase{"$.type()", "lax Type(Root)"},
        TreeCase{"$.SIZE()", "lax Size(Root)"}, TreeCase{"$.Size ( )", "lax Size(Root)"},
        TreeCase{"$.*", "lax MemberWildcard(Root)"},
        TreeCase{"$[ * ]", "lax ElementWildcard(Root)"},
        TreeCase{"$.**", "lax Descendant(Root, All)"},
        TreeCase{"$.**{2 to 5}", "lax Descendant(Root, Range(2, 5))"},
        TreeCase{"$.**{2 to 2}", "lax Descendant(Root, One(2))"},
        TreeCase{"$.**{2}", "lax Descendant(Root, One(2))"},
        TreeCase{"$.**{last}", "lax Descendant(Root, One(last))"},
        TreeCase{"$.**{last to last}", "lax Descendant(Root, One(last))"},
        TreeCase{"$.**{1 to LAST}", "lax Descendant(Root, Range(1, last))"},
        TreeCase{"$[1, 2 to last]", "lax Element(Root, [Index(1), Slice(2, Last)])"},
        TreeCase{"$[last - 1]", "lax Element(Root, [Index(Sub(Last, 1))])"},
        TreeCase{"$[@]", "lax Element(Root, [Index(Current)])"},
        TreeCase{"$.a[$.b ? (@ == last)]",
                 "lax Element(Member(Root, \"a\"), [Index(Filter(Member(Root, \"b\"), Eq(Current, "
                 "Last)))])"},
        TreeCase{"$.decimal(10, 2)", "lax Decimal(Root, 10, 2)"},
        TreeCase{"$.decimal(-3)", "lax Decimal(Root, -3)"},
        TreeCase{"$.decimal(+ 5)", "lax Decimal(Root, 5)"},
        TreeCase{"$.decimal()", "lax Decimal(Root)"}, TreeCase{"$.time(0x3)", "lax Time(Root, 3)"},
        TreeCase{"$.time(99999999999999999999)", "lax Time(Root, 9223372036854775807)"},
        TreeCase{"$.decimal(-99999999999999999999)", "lax Decimal(Root, -9223372036854775808)"},
        TreeCase{"$.datetime(\"HH24:MI\")", "lax Datetime(Root, \"HH24:MI\")"},
        TreeCase{"$.timestamp_tz(2)", "lax TimestampTz(Root, 2)"},
        TreeCase{"$.decimal(5,)",
                 "error: at position 9, syntax error at or near \"(\" of jsonpath input"},
        TreeCase{"$.time(-1)",
                 "error: at position 6, syntax error at or near \"(\" of jsonpath input"},
        TreeCase{"$.a > 1", "lax Gt(Member(Root, \"a\"), 1)"},
        TreeCase{"($.a > 1)", "lax Gt(Member(Root, \"a\"), 1)"},
        TreeCase{"($.a > 1).b", "lax Member(Paren(Gt(Member(Root, \"a\"), 1)), \"b\")"},
        TreeCase{"($)", "lax Root"}, TreeCase{"(($))", "lax Root"},
        TreeCase{"($ + 1)", "lax Paren(Add(Root, 1))"}, TreeCase{"+1", "lax 1"},
        TreeCase{"+(5)", "lax 5"}, TreeCase{"+$", "lax Plus(Root)"},
        TreeCase{"- 1", "lax Minus(1)"},
        TreeCase{"-$.a.b", "lax Minus(Member(Member(Root, \"a\"), \"b\"))"},
        TreeCase{"1 - -1", "lax Sub(1, Minus(1))"},
        TreeCase{"1 + 2 * 3 % 4", "lax Add(1, Mod(Mul(2, 3), 4))"},
        TreeCase{"1 - 2 - 3", "lax Sub(Sub(1, 2), 3)"}, TreeCase{"1_000", "lax 1000"},
        TreeCase{"0x1F", "lax 31"}, TreeCase{"0o17", "lax 15"}, TreeCase{"0b1010", "lax 10"},
        TreeCase{"1e3", "lax 1000"}, TreeCase{".5", "lax 0.5"}, TreeCase{"1.50", "lax 1.50"},
        TreeCase{"1.", "lax 1"}, TreeCase{"1.5e-3", "lax 0.0015"},
        TreeCase{"1.2.3", "lax Member(1.2, \"3\")"},
        TreeCase{"\"tab\\there\"", "lax \"tab\there\""}, TreeCase{"null", "lax null"},
        TreeCase{"$x", "lax $x"},
        TreeCase{"$.a == 1 && $.b <> 2 && $.c >= 3",
                 "lax And(And(Eq(Member(Root, \"a\"), 1), NotEq(Member(Root, \"b\"), 2)), "
                 "Ge(Member(Root, \"c\"), 3))"},
        TreeCase{"$.a == 1 || $.b == 2 && $.c == 3",
                 "lax Or(Eq(Member(Root, \"a\"), 1), And(Eq(Member(Root, \"b\"), 2), "
                 "Eq(Member(Root, \"c\"), 3)))"},
        TreeCase{"($.a > 0) IS UNKNOWN", "lax IsUnknown(Gt(Member(Root, \"a\"), 0))"},
        TreeCase{"!exists($.a)", "lax Not(Exists(Member(Root, \"a\")))"},
        TreeCase{"!($.a == 1)", "lax Not(Eq(Member(Root, \"a\"), 1))"},
        TreeCase{"$ startswith \"ab\"", "lax StartsWith(Root, \"ab\")"},
        TreeCase{"$ starts with $p", "lax StartsWith(Root, $p)"},
        TreeCase{"$ like_regex \"a.c\" flag \"iiq\"", "lax LikeRegex(Root, \"a.c\", \"iq\")"},
        TreeCase{"$ LIKE_REGEX \"a\"", "lax LikeRegex(Root, \"a\", \"\")"},
        TreeCase{"$.items[*] ? (@.price > 10)",
                 "lax Filter(ElementWildcard(Member(Root, \"items\")), Gt(Member(Current, "
                 "\"price\"), 10))"},
        TreeCase{"$ ? (@ like_regex \"x\" || !(@ < 2))",
                 "lax Filter(Root, Or(LikeRegex(Current, \"x\", \"\"), Not(Lt(Current, 2))))"}),
    [](const ::testing::TestParamInfo<TreeCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names and needs them
      // unique, which rules out the path text itself. Inserting a row renumbers the ones after it,
      // so new rows at the end keep existing names stable.
      return "case" + std::to_string(info.index);
    });

// Holds the whole message, position included, so rewording an error in the parser means updating
// the rows here.
struct ErrorCase {
  std::string_view path;
  std::string_view error;
};

class PathErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The assertion has to come first and end the body, since error() may be read only when the result
// holds no path.
TEST_P(PathErrorTest, ReportsError) {
  auto path = parse_json_path(GetParam().path);
  ASSERT_FALSE(path.has_value()) << GetParam().path;
  EXPECT_EQ(path.error().text(), GetParam().error) << GetParam().path;
}

// Positions are zero-based byte offsets: in "$.é x" the é takes two bytes, which puts x at 5. When
// an operator's right side fails, the error points at the operator, where the accepted part ended,
// so "$.a +" reports 4 and not the end of input. A level of 4294967296, which is 2 to the 32nd, is
// refused, unlike the method arguments that clamp. LAST is refused in a plain filter, though the
// tree table accepts it in a filter that sits inside a subscript. A broken regular expression is
// reported at parse time, before any evaluation.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathErrorTest,
    ::testing::Values(
        ErrorCase{"", "empty jsonpath"}, ErrorCase{"   ", "empty jsonpath"},
        ErrorCase{"\xC2\xA0\xC2\xA0", "empty jsonpath"},
        ErrorCase{"\t\v\xE1\x9A\x80\xE2\x80\xAF\xE3\x80\x80", "empty jsonpath"},
        ErrorCase{"strict", "at position 6, syntax error at end of jsonpath input"},
        ErrorCase{"$.a +", "at position 4, syntax error at or near \"+\" of jsonpath input"},
        ErrorCase{"$.a + )", "at position 4, syntax error at or near \"+\" of jsonpath input"},
        ErrorCase{"$.a == ", "at position 4, syntax error at or near \"=\" of jsonpath input"},
        ErrorCase{"$.a == 1 x", "at position 4, syntax error at or near \"=\" of jsonpath input"},
        ErrorCase{"exists($.a) x",
                  "at position 0, syntax error at or near \"exists\" of jsonpath input"},
        ErrorCase{"$.a1.", "at position 4, syntax error at or near \"1.\" of jsonpath input"},
        ErrorCase{"$ 12", "at position 2, syntax error at or near \"12\" of jsonpath input"},
        ErrorCase{"$ 1e-5x", "at position 2, syntax error at or near \"1e-5x\" of jsonpath input"},
        ErrorCase{"NULL", "at position 0, syntax error at or near \"NULL\" of jsonpath input"},
        ErrorCase{"1 + * 2", "at position 2, syntax error at or near \"+\" of jsonpath input"},
        ErrorCase{"1__0", "at position 1, syntax error at or near \"__0\" of jsonpath input"},
        ErrorCase{"_1", "at position 0, syntax error at or near \"_1\" of jsonpath input"},
        ErrorCase{"0x", "at position 0, syntax error at or near \"0x\" of jsonpath input"},
        ErrorCase{"0b2", "at position 0, syntax error at or near \"0b2\" of jsonpath input"},
        ErrorCase{"012", "at position 1, syntax error at or near \"12\" of jsonpath input"},
        ErrorCase{"1e", "at position 0, syntax error at or near \"1e\" of jsonpath input"},
        ErrorCase{"\"a\\u0041\"",
                  "at position 0, syntax error at or near \"\"\" of jsonpath input"},
        ErrorCase{"\"a\nb\"", "at position 0, syntax error at or near \"\"\" of jsonpath input"},
        ErrorCase{"$.** {1}", "at position 5, syntax error at or near \"{\" of jsonpath input"},
        ErrorCase{"$.**{4294967296}",
                  "at position 4, syntax error at or near \"{\" of jsonpath input"},
        ErrorCase{"$ ? (@.a)", "at position 2, syntax error at or near \"?\" of jsonpath input"},
        ErrorCase{"$.a =< 1", "at position 4, syntax error at or near \"=\" of jsonpath input"},
        ErrorCase{"$.a > 0 is unknown",
                  "at position 4, syntax error at or near \">\" of jsonpath input"},
        ErrorCase{"!$.a == 1", "at position 0, syntax error at or near \"!\" of jsonpath input"},
        ErrorCase{"$.é x", "at position 5, syntax error at or near \"x\" of jsonpath input"},
        ErrorCase{"$ é", "at position 2, syntax error at or near \"é\" of jsonpath input"},
        ErrorCase{"@.a", "@ is not allowed in root expressions"},
        ErrorCase{"(@ + 1)", "@ is not allowed in root expressions"},
        ErrorCase{"$.a + @", "@ is not allowed in root expressions"},
        ErrorCase{"$ ? (@ == last)", "LAST is allowed only in array subscripts"},
        ErrorCase{"last", "LAST is allowed only in array subscripts"},
        ErrorCase{"$ like_regex \"a\" flag \"x\"",
                  "XQuery \"x\" flag (expanded regular expressions) is not implemented"},
        ErrorCase{"$ like_regex \"a\" flag \"g\"",
                  "Unrecognized flag character \"g\" in LIKE_REGEX predicate."},
        ErrorCase{"$ like_regex \"[a\"", "missing ]: [a"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      // The same numbering scheme as for the tree rows; the test suite name keeps the two sets
      // apart.
      return "case" + std::to_string(info.index);
    });

// Of the methods tried here only time_tz() makes a path depend on the session zone; timestamp_tz()
// and datetime() do not. The true rows place it in a filter, a subscript, a slice's upper bound,
// parentheses, an operand and exists, so a tree walk that skips one kind of child fails a row.
TEST(PathParserTest, SessionZoneTestFindsTimeTzAnywhere) {
  struct Case {
    std::string_view path;
    bool uses_zone;
  };
  // Each element spells out Case because the loop deduces its list type from the elements, and
  // bare braces would give it nothing to deduce from.
  for (const Case& c :
       {Case{"$.a.time_tz()", true}, Case{"$.a.timestamp_tz()", false},
        Case{"$.a.datetime()", false}, Case{"$ ? (@.t.time_tz() > $x)", true},
        Case{"$[$.i.time_tz()]", true}, Case{"($.t.time_tz())", true},
        Case{"1 + $.t.time_tz()", true}, Case{"$ starts with $v", false},
        Case{"$.a[1 to $.b.time_tz()]", true}, Case{"!exists($.time_tz())", true}}) {
    auto path = parse_json_path(c.path);
    // Guards the dereference below. It also ends the whole test, so a row that fails to parse
    // hides the rows after it.
    ASSERT_TRUE(path.has_value()) << c.path;
    EXPECT_EQ(json_path_uses_session_zone(*path), c.uses_zone) << c.path;
  }
}

// Each parenthesised primary is tried as a predicate and again as an expression, at
// every level; without the memo the work doubles per level.
TEST(PathParserTest, NestedParenthesesParseInLinearSteps) {
  // All three depths stay under the limit of 128 levels. The deeper two carry the proof: doubling
  // would cost about 1024 steps at depth 10, which still fits the bound there, but 2 to the 60th
  // at depth 60.
  for (int depth : {10, 60, 120}) {
    std::string text = std::string(static_cast<std::size_t>(depth), '(') + "$.a" +
                       std::string(static_cast<std::size_t>(depth), ')') + " == 1";
    std::uint64_t steps = 0;
    auto path = parse_json_path(text, {nullptr, &steps});
    // Streaming error() is fine here because the macro evaluates the message only when the
    // assertion fails, which is when an error exists.
    ASSERT_TRUE(path.has_value()) << path.error().text();
    // The bound grows with the text: depth 120 gives 120 + 3 + 120 + 5 = 248 characters and so at
    // most 9920 steps.
    EXPECT_LE(steps, 40u * text.size()) << depth;
  }
}

TEST(PathParserTest, DeepNestingIsRefusedInBoundedSteps) {
  // Four separate ways to nest: parentheses, subscripts, filters and negated predicates. All must
  // count against the same limit, so a new nesting construct in the grammar belongs in this list.
  for (std::string_view open : {"(", "$[", "$ ? (", "!("}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += open;
    std::uint64_t steps = 0;
    auto path = parse_json_path(text, {nullptr, &steps});
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().text(), "nesting deeper than 128 levels") << open;
    // The bound is 25800 steps, 200 for each of the 128 allowed levels and the one that breaks the
    // limit. It does not depend on the text length, so the parser has to give up at the limit
    // instead of reading all 100000 openers.
    EXPECT_LE(steps, 200u * 129u) << open;
  }
  // Balanced parentheses leave depth as the sole reason to refuse, whereas the texts above are
  // also incomplete.
  std::string closed = std::string(100000, '(') + "1" + std::string(100000, ')');
  std::uint64_t steps = 0;
  auto path = parse_json_path(closed, {nullptr, &steps});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text(), "nesting deeper than 128 levels");
  EXPECT_LE(steps, 200u * 129u);
}

// These paths contain no brackets, but every link wraps the tree built so far, as in
// Member(Member(Root, "a"), "b"), so a long flat text still yields a deep tree. That depth has its
// own limit of 1024 and its own message, apart from the 128 levels of nesting. Accessors, binary
// operators and repeated signs are each checked.
TEST(PathParserTest, LongChainsAreRefusedBeforeTheyGetDeep) {
  std::string members = "$";
  for (int i = 0; i < 5000; ++i) members += ".a";
  EXPECT_EQ(parsed(members), "error: expression nested deeper than 1024 levels");
  std::string sums = "1";
  for (int i = 0; i < 5000; ++i) sums += " + 1";
  EXPECT_EQ(parsed(sums), "error: expression nested deeper than 1024 levels");
  EXPECT_EQ(parsed(std::string(5000, '-') + "1"),
            "error: expression nested deeper than 1024 levels");
  // The accepting side of the limit: 1000 links over the root stay below 1024, so the limit cannot
  // be lowered much without failing here.
  std::string fine = "$";
  for (int i = 0; i < 1000; ++i) fine += ".a";
  EXPECT_TRUE(parse_json_path(fine).has_value());
}

// The flag is set before the parse starts, which keeps the test free of threads and timing. The
// previous test accepts this same path, so the failure can only come from the flag.
TEST(PathParserTest, SetCancellationFlagInterruptsTheParse) {
  buffer::CancelFlag flag;
  flag.store(1);
  std::string text = "$";
  for (int i = 0; i < 1000; ++i) text += ".a";
  auto path = parse_json_path(text, {&flag, nullptr});
  ASSERT_FALSE(path.has_value());
  // Compares the kind and not the text, because callers need to tell an interrupt from a syntax
  // error whatever the wording.
  EXPECT_EQ(path.error().kind, PathParseError::Kind::Interrupted);
}

}  // namespace
}  // namespace keldorn::json_path
