/*
 * Checks that StoredEntryFilter, which can judge an entry from its encoded key and row, agrees
 * with decoding the columns first and running RowFilter on them. decoded_verdict supplies that
 * reference answer, and the tests compare it with the result of test for every entry, errors
 * included. They also check which stage answered, since a filter that decoded everything would
 * give the same verdicts. The first half covers comparisons and null tests on plain cells and key
 * components, the second half JSON path calls over stored documents.
 */
#include "keldorn-sql/executor/helpers/stored_entry_filter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

using namespace scan_testing;

struct Entry {
  const char* name;
  Bytes key;
  Bytes row;
};

// id is the key; a, b, c are stored in slots 0, 1, 2; b compares without letter case;
// c was added with DEFAULT 7, so a row of two cells predates it.
const std::vector<Col> kColumns = {{"id"},
                                   {"a"},
                                   {"b", ValueTag::Text, "", "", true, Collation::NoCase},
                                   {"c", ValueTag::Integer, "", "7"}};

// Each entry is run against every clause, so the list varies what a cell may hold where the
// clauses expect numbers: both ends of the 64-bit range, NULL, text, whole and fractional reals,
// and bytes that break off.
std::vector<Entry> entries() {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  return {
      {"plain", key_of({I(5)}), row_of({I(3), T("x"), I(1)})},
      {"equal to the constants", key_of({I(2)}), row_of({I(2), T("x"), I(2)})},
      {"extremes", key_of({I(kMin)}), row_of({I(kMax), T(""), I(kMin)})},
      {"null a", key_of({I(6)}), row_of({N(), T("y"), I(4)})},
      {"null c", key_of({I(7)}), row_of({I(1), N(), N()})},
      {"text in a", key_of({I(8)}), row_of({T("3"), T("z"), I(1)})},
      {"real in c", key_of({I(9)}), row_of({I(2), T("z"), R(2.0)})},
      {"fraction in a", key_of({I(15)}), row_of({R(2.5), T("X"), I(7)})},
      {"whole real in a", key_of({I(16)}), row_of({R(2.0), T("W"), I(1)})},
      {"row before c", key_of({I(10)}), row_of({I(2), T("w")})},
      {"text key", key_of({T("k")}), row_of({I(2), T("w"), I(2)})},
      // Every cell length-prefixed: a = 5, b = 'ab', c = 2.
      {"earlier layout", key_of({I(11)}),
       testing::hex("03 00 00 04 08 00 00 00 05 00 00 00 00 00 00 00 02 02 00 00 00 61 62 "
                    "04 08 00 00 00 02 00 00 00 00 00 00 00")},
      // b holds invalid UTF-8 and c is cut short.
      {"bad text before c", key_of({I(12)}),
       testing::hex("03 80 00 04 02 00 00 00 00 00 00 00 02 02 00 00 00 C3 28 04 01")},
      {"cut inside a", key_of({I(13)}), testing::hex("03 80 00 04 02 00 00")},
      {"empty row", key_of({I(14)}), Bytes{}},
      {"garbage key", Bytes{0x04, 0x99}, row_of({I(2), T("x"), I(2)})},
  };
}

// The verdict of the clause's columns decoded and judged by the row filter, as every
// walk judged an entry before the stored cells were read: "true", "false" or the error.
std::string decoded_verdict(const TableSchema& table, const Expr& where, const Entry& e,
                            Row* decoded = nullptr) {
  // The layout is built for the columns the clause refers to. The filter takes its column map from
  // the same layout that decodes the row, so that the positions it looks up are those of the
  // decoded values.
  const ColumnScanLayout layout =
      build_scan_layout(table, referenced_columns(where, table.columns));
  RowFilter filter(where, layout.column_map, nullptr);
  std::vector<Value> row;
  // A decoding error ends the judgement and its message stands as the verdict. The caller's row is
  // filled only when both decoding and filtering succeed, though a "false" verdict fills it too.
  if (auto ok = decode_scan_row_vec(layout, e.key, e.row, row, nullptr); !ok) {
    return ok.error().message();
  }
  auto passes = filter.passes(row);
  if (!passes) return passes.error().message();
  if (decoded != nullptr) *decoded = row;
  return *passes ? "true" : "false";
}

// Folds passing on cells and passing on decoded columns into "true", because decoded_verdict knows
// no stages. Tests that care about the stage look at the verdict itself.
std::string verdict_text(const SqlResult<StoredEntryFilter::Verdict>& verdict) {
  if (!verdict) return verdict.error().message();
  return *verdict == StoredEntryFilter::Verdict::Fails ? "false" : "true";
}

struct ClauseCase {
  const char* name;
  const char* where;
  // Whether the stored cells can answer the clause at all.
  bool on_cells;
};

class StoredEntryFilterTest : public ::testing::TestWithParam<ClauseCase> {};

// Every entry gets the decoded path's verdict, or its error, whichever stage answers;
// an entry passed on its decoded columns leaves them as that path decodes them, since
// a scan completes the row from them.
TEST_P(StoredEntryFilterTest, JudgesEveryEntryAsTheDecodedColumnsWould) {
  const ClauseCase& c = GetParam();
  const TableSchema table = table_of(kColumns);
  const ExprPtr where = parsed_expr(c.where);
  ASSERT_NE(where, nullptr);
  const StoredEntryFilter filter(table, *where, nullptr);
  ASSERT_EQ(filter.decides_on_cells(), c.on_cells);
  std::size_t on_cells = 0;
  for (const Entry& e : entries()) {
    Row expected_row;
    const std::string expected = decoded_verdict(table, *where, e, &expected_row);
    const auto verdict = filter.test(e.key, e.row);
    EXPECT_EQ(verdict_text(verdict), expected) << e.name;
    // This stage is also asked directly, because a Fails from test does not tell which stage gave
    // it. Undecided is accepted here, but any other answer has to agree. Where the decoded path
    // ends in an error, expected holds a message that neither "true" nor "false" can equal, so
    // such an entry must stay Undecided.
    const auto cells = filter.decide_on_cells(e.key, e.row);
    if (cells != StoredEntryFilter::CellVerdict::Undecided) {
      ++on_cells;
      EXPECT_EQ(cells == StoredEntryFilter::CellVerdict::Passes ? "true" : "false", expected)
          << e.name;
    }
    // decoded() takes no entry as argument, so it has to be read before test is called for the
    // next one.
    if (verdict && *verdict == StoredEntryFilter::Verdict::PassesDecoded) {
      EXPECT_EQ(row_text(filter.decoded()), row_text(expected_row)) << e.name;
    }
  }
  if (c.on_cells) {
    // Since Undecided is accepted entry by entry, a filter that never decided anything on cells
    // would go unnoticed without this floor.
    EXPECT_GE(on_cells, 3u);
  } else {
    EXPECT_EQ(on_cells, 0u);
  }
}

// The flag is false for comparisons with text, IN lists, OR, NOT and a null test of the key.
// RealCellAgainstInteger shows that a real cell must not be cut to an integer: 2.5 passes a > 2
// AND a < 3, while 2 and 3 fail. In NotBetweenReals 2 and 2.5 lie within the inclusive bounds and
// fail, and 3 passes. BetweenReversed asks for c >= 7 and c <= 1, which no number meets.
INSTANTIATE_TEST_SUITE_P(
    Clauses, StoredEntryFilterTest,
    ::testing::Values(
        ClauseCase{"CellEquality", "a = 2", true}, ClauseCase{"ConstantOnTheLeft", "3 > a", true},
        ClauseCase{"KeyRange", "id >= 2 AND id < 9", true},
        ClauseCase{"KeyAndCells", "id <> 5 AND a <= 2 AND c >= 1", true},
        ClauseCase{"AddedColumn", "c = 7", true}, ClauseCase{"NotEqual", "c <> 2", true},
        ClauseCase{"NullCell", "a IS NULL", true},
        ClauseCase{"TextCellPresent", "b IS NOT NULL", true},
        ClauseCase{"NullTestOfAddedColumn", "c IS NULL AND a > 0", true},
        ClauseCase{"RealCellAgainstInteger", "a > 2 AND a < 3", true},
        ClauseCase{"KeyNullTest", "id IS NOT NULL", false},
        ClauseCase{"RealConstant", "a = 2.0", true},
        ClauseCase{"FractionConstant", "a < 2.5", true},
        ClauseCase{"Between", "a BETWEEN 2 AND 3", true},
        ClauseCase{"NotBetweenReals", "a NOT BETWEEN 1.5 AND 2.5", true},
        ClauseCase{"BetweenReversed", "c BETWEEN 7 AND 1", true},
        ClauseCase{"KeyNotEqual", "id <> 5", true}, ClauseCase{"TextColumn", "b = 'x'", false},
        ClauseCase{"TextWithoutLetterCase", "b = 'X' AND a = 2", false},
        ClauseCase{"TextRangeWithoutLetterCase", "b > 'W'", false},
        ClauseCase{"TextConstant", "a = '2'", false},
        ClauseCase{"InList", "a IN (2, 3) AND c = 2", false},
        ClauseCase{"Disjunction", "a = 2 OR c = 1", false},
        ClauseCase{"Negation", "NOT (a = 2)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredEntryFilter, AnswersOnCellsOnlyForStoredColumnsAndKeyComponents) {
  const TableSchema computed = table_of({{"id"}, {"a"}, {"v", ValueTag::Integer, "a * 3 + 1"}});
  const TableSchema two_keys = table_of({{"k1"}, {"k2"}, {"v"}}, {0, 1});
  const ExprPtr on_v = parsed_expr("v = 4");
  const ExprPtr on_k2 = parsed_expr("k2 = 4");
  const ExprPtr on_k1 = parsed_expr("k1 = 4");
  // v is computed from a and has no cell of its own, so the clause must be left to the decoded
  // columns.
  EXPECT_FALSE(StoredEntryFilter(computed, *on_v, nullptr).decides_on_cells());
  const StoredEntryFilter leading(two_keys, *on_k1, nullptr);
  ASSERT_TRUE(leading.decides_on_cells());
  using Verdict = StoredEntryFilter::Verdict;
  EXPECT_EQ(leading.test(key_of({I(4), I(1)}), row_of({I(0)})), Verdict::PassesOnCells);
  // Here the 4 is in k2 and k1 is 5, so a filter that looked at the wrong component would let the
  // entry pass.
  EXPECT_EQ(leading.test(key_of({I(5), I(4)}), row_of({I(0)})), Verdict::Fails);
  // A later key component is read from the decoded key, not from the leading bytes.
  const StoredEntryFilter second(two_keys, *on_k2, nullptr);
  ASSERT_TRUE(second.decides_on_cells());
  // The same two keys with the outcomes swapped: k2 is 4 in the first and 1 in the second.
  EXPECT_EQ(second.test(key_of({I(5), I(4)}), row_of({I(0)})), Verdict::PassesOnCells);
  EXPECT_EQ(second.test(key_of({I(4), I(1)}), row_of({I(0)})), Verdict::Fails);
  // The VIRTUAL column is computed from the decoded cell: a = 1 gives v = 4.
  const StoredEntryFilter virtual_test(computed, *on_v, nullptr);
  EXPECT_EQ(virtual_test.test(key_of({I(1)}), row_of({I(1)})), Verdict::PassesDecoded);
  // a = 2 gives v = 2 * 3 + 1 = 7, so the entry fails.
  EXPECT_EQ(virtual_test.test(key_of({I(2)}), row_of({I(2)})), Verdict::Fails);
}

// id is the key; doc is stored in slot 1 after n, so a row of one cell predates it.
const std::vector<Col> kDocColumns = {{"id"}, {"n"}, {"doc", ValueTag::Jsonb}};

// Text that does not parse is reported and replaced by a null Value. EXPECT_TRUE is used since the
// ASSERT macros return without a value and so work only in void functions.
Value J(std::string_view text) {
  auto value = parse_jsonb_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : Value::null();
}

struct DocEntry {
  const char* name;
  Bytes row;
  // The document's JSONB bytes are long enough to be walked where they lie.
  bool in_place;
};

// The prices lie around the limit of 10 in the path cases: 10.25 exceeds it, 10 only reaches it,
// and 10.000000000000000000000000001 exceeds it by less than a double can show, so rounding would
// lose that match. in_place is false where the document is short, null, JSON text, absent or cut.
std::vector<DocEntry> doc_entries() {
  return {
      {"a match", row_of({I(1), J(R"({"id":1,"items":[{"price":3.5},{"price":10.25}]})")}), true},
      {"no match", row_of({I(2), J(R"({"id":2,"items":[{"price":3.5},{"price":10}]})")}), true},
      {"price as text", row_of({I(3), J(R"({"id":3,"items":[{"price":"11"},{"qty":4}]})")}), true},
      {"no items", row_of({I(4), J(R"({"id":4,"customer":"a long name"})")}), true},
      {"items not an array", row_of({I(5), J(R"({"id":5,"items":{"price":12,"qty":1}})")}), true},
      {"price too long for a double",
       row_of({I(6), J(R"({"items":[{"price":10.000000000000000000000000001}]})")}), true},
      {"short document", row_of({I(7), J(R"({"customer":"c"})")}), false},
      {"null document", row_of({I(8), N()}), false},
      {"json text", row_of({I(9), Value::json(R"({"items":[{"price":12}],"pad":"xxxxxxxx"})")}),
       false},
      {"row before doc", row_of({I(10)}), false},
      {"cut inside doc", testing::hex("02 80 00 04 02 00 00 00 00 00 00 00 0B 30 00 00 00 70 01"),
       false},
  };
}

struct PathCallCase {
  // The prefix InPlace is part of the test and not just a label: it says that long documents must
  // be answered from the stored bytes. Renaming a case can change what is expected of it.
  const char* name;
  const char* where;
};

class StoredPathCallTest : public ::testing::TestWithParam<PathCallCase> {};

// A jsonb_path_exists call over a stored document gives, entry by entry, the decoded
// column's verdict or error; the long documents are answered from the stored bytes,
// the others through the decoded column.
TEST_P(StoredPathCallTest, JudgesEveryDocumentAsTheDecodedColumnWould) {
  const PathCallCase& c = GetParam();
  const TableSchema table = table_of(kDocColumns);
  const ExprPtr where = parsed_expr(c.where);
  ASSERT_NE(where, nullptr);
  const StoredEntryFilter filter(table, *where, nullptr);
  const bool recognised = std::string_view(c.name).starts_with("InPlace");
  for (const DocEntry& e : doc_entries()) {
    const Entry entry{e.name, key_of({I(1)}), e.row};
    const std::string expected = decoded_verdict(table, *where, entry);
    const auto verdict = filter.test(entry.key, entry.row);
    EXPECT_EQ(verdict_text(verdict), expected) << e.name;
    // The stage is checked only on a pass, as Fails does not name one. For "a match",
    // InPlaceFilter must give PassesOnCells, while InConjunction passes the same row but must not.
    // "short document" passes InPlaceMissingMember through its customer member, yet must not pass
    // on cells because in_place is false.
    if (verdict && expected == "true") {
      EXPECT_EQ(*verdict == StoredEntryFilter::Verdict::PassesOnCells, recognised && e.in_place)
          << e.name;
    }
  }
}

// InPlaceExactCompare meets the rounding question from the other side: as doubles, its constant
// and the 10 in "no match" would be equal. Where a path ends in an error, the message is what gets
// compared and the stage is not checked.
INSTANTIATE_TEST_SUITE_P(
    PathCalls, StoredPathCallTest,
    ::testing::Values(
        PathCallCase{"InPlaceFilter", "jsonb_path_exists(doc, '$.items[*] ? (@.price > 10)')"},
        PathCallCase{"InPlaceLaxUnwrap", "jsonb_path_exists(doc, '$.items.price ? (@ >= 10)')"},
        PathCallCase{
            "InPlaceExactCompare",
            "jsonb_path_exists(doc, '$.items[*] ? (@.price == 10.000000000000000000000000001)')"},
        PathCallCase{"InPlaceMissingMember", "jsonb_path_exists(doc, '$.customer')"},
        PathCallCase{"InPlaceStrictError",
                     "jsonb_path_exists(doc, 'strict $.items[*] ? (@.price > 10)')"},
        PathCallCase{"InPlaceFilterError",
                     "jsonb_path_exists(doc, '$.items[*] ? (@.price + 1 > 10)')"},
        PathCallCase{"InPlaceBadPath", "jsonb_path_exists(doc, '$.items[')"},
        PathCallCase{"InPlacePathNotText", "jsonb_path_exists(doc, 42)"},
        PathCallCase{"InPlaceOperator", "doc @? '$.items[*] ? (@.price > 10)'"},
        PathCallCase{"InPlaceOperatorStrictError", "doc @? 'strict $.items[*].price'"},
        PathCallCase{"InPlaceOperatorBadPath", "doc @? '$.items[*] ? (@.price >'"},
        PathCallCase{"OperatorOverText", "'{}' @? '$'"},
        PathCallCase{"NullPath", "jsonb_path_exists(doc, NULL)"},
        PathCallCase{"WithVars",
                     "jsonb_path_exists(doc, '$.items[*] ? (@.price > $p)', '{\"p\":10}')"},
        PathCallCase{"InConjunction", "jsonb_path_exists(doc, '$.items') AND n > 0"},
        PathCallCase{"OverTheKey", "jsonb_path_exists(id, '$')"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::sql
