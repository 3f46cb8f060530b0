/*
 * Runs the full-text functions from a table: a row holds a function name, its evaluated arguments
 * and the value or exact error message the call must give. One test body looks the name up, hands
 * the call to one of two evaluators and lets expect_result compare. Many rows are failures, and
 * they pin the order of the checks as well as their wording: where several arguments are bad, the
 * row shows which one is reported. Vectors and queries are written as raw bytes, so the rows also
 * fix the stored form and the way damaged input is refused.
 */
#include "keldorn-sql/eval/functions/fulltext_functions.h"

#include <gtest/gtest.h>

#include "keldorn-sql/eval/functions/tests/function_case.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace fulltext_functions_test {

using testing::Expected;
using testing::fails;
using testing::integer;
using testing::text;

// Rows fill these fields by position through brace initialisation, so reordering them, or adding
// one anywhere but at the end, means changing the rows too.
struct FullTextCase {
  // Becomes the last part of the test's name through case_name, where "strip count" turns into
  // strip_count. Labels that differ only in punctuation, such as "a b" and "a-b", end up the same,
  // and GoogleTest wants the names within one instantiation to be unique.
  std::string label;
  // Written in upper case because find_scalar_function does not fold case: "strip" would fail the
  // lookup before a rule of the function is reached.
  std::string name;
  std::vector<Value> args;
  // A row that wants kNull asks for a call that succeeds and returns SQL NULL. That is a different
  // outcome from an ErrorText, which asks for a call that fails with this very message.
  Expected want;
};

class FullTextFunctionTest : public ::testing::TestWithParam<FullTextCase> {};

TEST_P(FullTextFunctionTest, FollowsTheArgumentRules) {
  const FullTextCase& c = GetParam();
  const auto fn = find_scalar_function(c.name);
  // Ends the row on an unknown name, since the optional is dereferenced below and must not be
  // empty there.
  ASSERT_TRUE(fn.has_value()) << c.name;
  // The null pointer takes the place of a cancel flag, so no row here is interrupted.
  const FunctionArgs args{c.name, c.args, nullptr};
  // The functions that build a vector or a query from text, such as TO_TSVECTOR and
  // PLAINTO_TSQUERY, have an evaluator of their own. Asking the looked-up function which group it
  // belongs to lets rows of both kinds share one table.
  testing::expect_result(is_text_search_constructor(*fn) ? eval_text_search_constructor(*fn, args)
                                                         : eval_fulltext_function(*fn, args),
                         c.want);
}

using testing::kNull;
// 'cat':1 as stored: no flags, one entry, lexeme, one position.
const Value kVector =
    Value::ts_vector(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 1, 0, 1, 0});
// A single byte, too short to be a whole query, which makes it a probe for the order of checks. A
// row that gets as far as decoding it ends in "truncated tsquery"; a row that passes it and ends
// otherwise was settled earlier. In "rank norm not integer" the type of the third argument is
// reported, not the damage in the second.
const Value kQuery = Value::ts_query(std::vector<std::uint8_t>{1});

// Names the vector type once, so that an expected result can be a bare list of bytes. Against
// kVector, STRIP turns the position count 1, 0 into 0, 0 and drops the two position bytes after
// it. SETWEIGHT with "b" keeps the count and changes the position bytes from 1, 0 to 0x01, 0x80:
// the weight shares those two bytes with the position.
Value stored_vector(std::vector<std::uint8_t> bytes) {
  return Value::ts_vector(bytes);
}

// A refused weight is reported by the code of its first character: "x" gives 120, "AB" gives 65
// and empty text gives 0. Three arguments pass SETWEIGHT's count check, the third being an array
// of lexemes; a null element there is not the one reported, the integer after it is. Configuration
// names are folded to lower case, so "French" is reported as french and "Simple" is accepted. With
// a valid argument count, a NULL argument gives NULL even beside the damaged kQuery. The numnode
// query has the lexemes a, b and c under two operators, hence 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullTextFunctionTest,
    ::testing::Values(
        FullTextCase{"strip count",
                     "STRIP",
                     {},
                     fails("invalid value: strip requires 1 argument(s), got 0")},
        FullTextCase{"strip null", "STRIP", {kNull}, kNull},
        FullTextCase{"strip text",
                     "STRIP",
                     {text("a")},
                     fails("type mismatch: expected TSVECTOR, got TEXT")},
        FullTextCase{
            "strip empty", "STRIP", {Value::ts_vector({})}, fails("invalid value: empty tsvector")},
        FullTextCase{"strip short header",
                     "STRIP",
                     {Value::ts_vector(std::vector<std::uint8_t>{0, 1})},
                     fails("invalid value: truncated tsvector header")},
        FullTextCase{"strip drops positions",
                     "STRIP",
                     {kVector},
                     stored_vector({0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 0, 0})},
        FullTextCase{"setweight one argument",
                     "SETWEIGHT",
                     {kVector},
                     fails("invalid value: setweight requires 2 argument(s), got 1")},
        FullTextCase{"setweight four arguments",
                     "SETWEIGHT",
                     {kVector, text("A"), kNull, integer(1)},
                     fails("invalid value: setweight requires 2 argument(s), got 4")},
        FullTextCase{"setweight null weight", "SETWEIGHT", {kVector, kNull}, kNull},
        FullTextCase{"setweight unknown letter",
                     "SETWEIGHT",
                     {kVector, text("x")},
                     fails("invalid value: unrecognized weight: 120")},
        FullTextCase{"setweight empty",
                     "SETWEIGHT",
                     {kVector, text("")},
                     fails("invalid value: unrecognized weight: 0")},
        FullTextCase{"setweight two letters",
                     "SETWEIGHT",
                     {kVector, text("AB")},
                     fails("invalid value: unrecognized weight: 65")},
        FullTextCase{"setweight weight not text",
                     "SETWEIGHT",
                     {kVector, integer(1)},
                     fails("type mismatch: expected TEXT, got INTEGER")},
        FullTextCase{"setweight lexemes not array",
                     "SETWEIGHT",
                     {kVector, text("a"), text("cat")},
                     fails("type mismatch: expected TEXT[], got TEXT")},
        FullTextCase{"setweight lexeme not text",
                     "SETWEIGHT",
                     {kVector, text("a"), Value::array({kNull, integer(5)})},
                     fails("type mismatch: expected TEXT[], got INTEGER")},
        FullTextCase{"setweight lower case",
                     "SETWEIGHT",
                     {kVector, text("b")},
                     stored_vector({0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 1, 0, 0x01, 0x80})},
        FullTextCase{"numnode count",
                     "NUMNODE",
                     {kQuery, kQuery},
                     fails("invalid value: numnode requires 1 argument(s), got 2")},
        FullTextCase{"numnode null", "NUMNODE", {kNull}, kNull},
        FullTextCase{"numnode vector",
                     "NUMNODE",
                     {kVector},
                     fails("type mismatch: expected TSQUERY, got TSVECTOR")},
        FullTextCase{"numnode and of or",
                     "NUMNODE",
                     {Value::ts_query(std::vector<std::uint8_t>{
                         1, 0, 1, 0, 'a', 0, 0, 2, 0, 1, 0, 'b', 0, 0, 0, 1, 0, 'c', 0, 0})},
                     integer(5)},
        FullTextCase{
            "numnode damaged", "NUMNODE", {kQuery}, fails("invalid value: truncated tsquery")},
        FullTextCase{"lexize count",
                     "TS_LEXIZE",
                     {text("english")},
                     fails("invalid value: ts_lexize requires 2 arguments (config, word)")},
        FullTextCase{"lexize null", "TS_LEXIZE", {text("english"), kNull}, kNull},
        FullTextCase{"lexize config not text",
                     "TS_LEXIZE",
                     {integer(1), text("a")},
                     fails("type mismatch: expected TEXT (config), got INTEGER")},
        FullTextCase{"lexize unknown config",
                     "TS_LEXIZE",
                     {text("French"), text("x")},
                     fails("unsupported: unknown text search configuration: french")},
        FullTextCase{"lexize word not text",
                     "TS_LEXIZE",
                     {text("ENGLISH"), integer(1)},
                     fails("type mismatch: expected TEXT (word), got INTEGER")},
        FullTextCase{
            "lexize stop word", "TS_LEXIZE", {text("pg_catalog.english"), text("the")}, kNull},
        FullTextCase{"headline count",
                     "TS_HEADLINE",
                     {text("a")},
                     fails("invalid value: ts_headline requires 2 to 4 arguments")},
        FullTextCase{"headline null options",
                     "TS_HEADLINE",
                     {text("english"), text("a cat"), kQuery, kNull},
                     kNull},
        FullTextCase{"headline document not text",
                     "TS_HEADLINE",
                     {integer(1), kQuery},
                     fails("type mismatch: expected TEXT, got non-text")},
        FullTextCase{"headline query not tsquery",
                     "TS_HEADLINE",
                     {text("a"), text("b")},
                     fails("type mismatch: expected TSQUERY, got non-tsquery")},
        FullTextCase{"headline unknown config",
                     "TS_HEADLINE",
                     {text("german"), text("a"), kQuery},
                     fails("unsupported: unknown text search configuration: german")},
        FullTextCase{"headline damaged query",
                     "TS_HEADLINE",
                     {text("a cat sat"), kQuery},
                     fails("invalid value: truncated tsquery")},
        FullTextCase{"rank count",
                     "TS_RANK",
                     {kVector},
                     fails("invalid value: ts_rank requires 2 or 3 arguments")},
        FullTextCase{"rank cd count",
                     "TS_RANK_CD",
                     {kVector},
                     fails("invalid value: ts_rank_cd requires 2 or 3 arguments")},
        FullTextCase{"rank null query", "TS_RANK", {kVector, kNull}, kNull},
        FullTextCase{"rank null norm", "TS_RANK", {kVector, kQuery, kNull}, kNull},
        FullTextCase{"rank norm not integer",
                     "TS_RANK_CD",
                     {kVector, kQuery, text("1")},
                     fails("type mismatch: expected INTEGER (norm), got TEXT")},
        FullTextCase{"rank vector not tsvector",
                     "TS_RANK",
                     {text("a"), kQuery},
                     fails("type mismatch: expected TSVECTOR, got TEXT")},
        FullTextCase{"rank damaged query",
                     "TS_RANK",
                     {kVector, kQuery, integer(4)},
                     fails("invalid value: truncated tsquery")},
        FullTextCase{"to tsvector no arguments",
                     "TO_TSVECTOR",
                     {},
                     fails("invalid value: to_tsvector requires 1 or 2 arguments")},
        FullTextCase{"websearch three arguments",
                     "WEBSEARCH_TO_TSQUERY",
                     {text("a"), text("b"), text("c")},
                     fails("invalid value: websearch_to_tsquery requires 1 or 2 arguments")},
        FullTextCase{"to tsvector null", "TO_TSVECTOR", {kNull}, kNull},
        FullTextCase{"to tsvector text not text",
                     "TO_TSVECTOR",
                     {text("simple"), integer(5)},
                     fails("type mismatch: expected TEXT, got INTEGER")},
        FullTextCase{"config checked before text",
                     "TO_TSQUERY",
                     {integer(1), integer(5)},
                     fails("type mismatch: expected TEXT (config), got INTEGER")},
        FullTextCase{"to tsvector unknown config",
                     "TO_TSVECTOR",
                     {text("german"), text("x")},
                     fails("unsupported: unknown text search configuration: german")},
        FullTextCase{"plainto simple",
                     "PLAINTO_TSQUERY",
                     {text("Simple"), text("fat cats")},
                     Value::ts_query(std::vector<std::uint8_t>{1, 0, 3, 0, 'f', 'a', 't', 0, 0, 0,
                                                               4, 0, 'c', 'a', 't', 's', 0, 0})}),
    testing::case_label<FullTextCase>);

}  // namespace fulltext_functions_test
}  // namespace
}  // namespace keldorn::sql
