/*
 * Checks the text-level work done on a script before parsing: cutting it into statements at
 * top-level semicolons, finding where inline data ends, and removing a WITH NO DATA suffix while
 * remembering which views had it. All of this works on raw text, so the cases concentrate on
 * semicolons and keywords hidden in quotes, comments, dollar quoting and trigger bodies. Broken
 * input must still give a defined answer, since reporting it is left to the parser.
 */
#include "keldorn-sql/parser/script_splitter.h"

#include <gtest/gtest.h>

#include "keldorn-sql/parser/parse_entry.h"

namespace keldorn::sql::parser {
namespace {

// A piece is a half-open range of byte offsets into the script. The separating semicolon lies
// outside it, but blanks after the previous semicolon are kept, hence expected pieces such as "
// SELECT 2".
std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> out;
  for (const ScriptPiece& p : split_script(text)) {
    out.emplace_back(text.substr(p.start, p.end - p.start));
  }
  return out;
}

struct SplitCase {
  const char* script;
  std::vector<std::string> pieces;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, FindsTopLevelSemicolons) {
  EXPECT_EQ(pieces_of(GetParam().script), GetParam().pieces) << GetParam().script;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Split,
    ::testing::Values(
        SplitCase{"SELECT 1;", {"SELECT 1"}},
        SplitCase{"SELECT 1; SELECT 2", {"SELECT 1", " SELECT 2"}},
        SplitCase{";;;SELECT 1; ;", {"SELECT 1"}}, SplitCase{"", {}}, SplitCase{"   ", {}},
        SplitCase{";", {}}, SplitCase{"\xC2\xA0;\t", {}},
        SplitCase{"SELECT 'a;b'; SELECT \"c;d\"", {"SELECT 'a;b'", " SELECT \"c;d\""}},
        SplitCase{"SELECT 'it''s; fine'", {"SELECT 'it''s; fine'"}},
        SplitCase{"SELECT 1 -- x; y\nSELECT 2", {"SELECT 1 -- x; y\nSELECT 2"}},
        SplitCase{"/* a; b */ SELECT 1", {"/* a; b */ SELECT 1"}},
        SplitCase{"/* a /* b */ SELECT 1; SELECT 2", {"/* a /* b */ SELECT 1", " SELECT 2"}},
        SplitCase{"SELECT $tag$ a; b $tag$", {"SELECT $tag$ a; b $tag$"}},
        SplitCase{"SELECT $a$ x; $b$; y", {"SELECT $a$ x; $b$; y"}},
        SplitCase{"SELECT $$;$$; SELECT $1$;$1$", {"SELECT $$;$$", " SELECT $1$;$1$"}},
        SplitCase{"SELECT $1; SELECT 2", {"SELECT $1", " SELECT 2"}},
        SplitCase{"SELECT 1; -- tail", {"SELECT 1", " -- tail"}},
        SplitCase{"SELECT 'open; x", {"SELECT 'open; x"}},
        SplitCase{"CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO l VALUES (1); "
                  "SELECT CASE WHEN a THEN 1 END; END; SELECT 2",
                  {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO l VALUES (1); "
                   "SELECT CASE WHEN a THEN 1 END; END",
                   " SELECT 2"}},
        SplitCase{"create or replace temp trigger tr insert on t begin select 1; end;",
                  {"create or replace temp trigger tr insert on t begin select 1; end"}},
        SplitCase{"SELECT 'begin'; BEGIN; COMMIT", {"SELECT 'begin'", " BEGIN", " COMMIT"}},
        SplitCase{"CREATE TABLE begin_log (a INT); END",
                  {"CREATE TABLE begin_log (a INT)", " END"}}));

// Where the data of an INSERT ... FORMAT clause ends inside a parenthesised WITH body:
// at its statement's end or at the parenthesis that closes the body, whichever is first,
// quotes and comments holding either.
TEST(Split, FindsTheFirstSemicolonOrUnopenedParenthesis) {
  // The result is the offset of the stopping character itself, or the text's length when there is
  // none: " 1, (2" gives 6. In " (1, 2), (3)) x" the inner pairs balance, so the unopened
  // parenthesis is the one at offset 12.
  struct Case {
    const char* text;
    std::size_t end;
  };
  for (const Case& c :
       {Case{" {\"a\": 1}) SELECT 1", 9}, Case{" (1, 2), (3)) x", 12},
        Case{" {\"a\": \")\"}; x", 11}, Case{" ')' -- )\n)", 10}, Case{" 1, (2", 6}}) {
    EXPECT_EQ(first_semicolon_or_unopened_paren(c.text), c.end) << c.text;
  }
}

TEST(Split, EmptyPiecesParseToNothing) {
  // A piece that is only a comment yields no statement.
  auto parsed = parse_with_fallback(" -- tail");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->statements.empty());
  for (const char* empty : {"", "   ", ";", ";;; ;", "/* only */", "-- only"}) {
    auto p = parse_with_fallback(empty);
    ASSERT_TRUE(p) << empty;
    EXPECT_TRUE(p->statements.empty()) << empty;
  }
  // The parser entry accepts several statements by itself, so splitting is not a precondition for
  // calling it.
  auto two = parse_with_fallback("SELECT 1; SELECT 2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->statements.size(), 2u);
}

// There is one mark for each CREATE MATERIALIZED VIEW in order, not one for each statement, so a
// consumer must count only those statements when matching marks to them.
struct MarksCase {
  const char* sql;
  const char* prepared;
  std::vector<bool> marks;
};

class NoData : public ::testing::TestWithParam<MarksCase> {};

TEST_P(NoData, CutsTheSuffixAndRemembers) {
  NoDataMarks result = extract_no_data_marks(GetParam().sql);
  EXPECT_EQ(result.prepared, GetParam().prepared);
  EXPECT_EQ(result.marks, GetParam().marks);
}

// The suffix counts only at the very end of a statement: a comment after it or inside it leaves
// the text untouched and the mark false. The blanks around it go too, so "select 1 with NO data ;"
// becomes "select 1;". In the three-view script only b has the suffix, giving false, true, false.
// A plain SELECT or CREATE VIEW adds no mark and keeps its text.
INSTANTIATE_TEST_SUITE_P(
    Table, NoData,
    ::testing::Values(
        MarksCase{"CREATE MATERIALIZED VIEW v AS SELECT 1 WITH NO DATA",
                  "CREATE MATERIALIZED VIEW v AS SELECT 1",
                  {true}},
        MarksCase{"create materialized view v as select 1 with NO\t  data ;",
                  "create materialized view v as select 1;",
                  {true}},
        MarksCase{"CREATE MATERIALIZED VIEW v AS SELECT 1 WITH NO DATA -- c",
                  "CREATE MATERIALIZED VIEW v AS SELECT 1 WITH NO DATA -- c",
                  {false}},
        MarksCase{"CREATE MATERIALIZED VIEW v AS SELECT 1 WITH NO DATA2",
                  "CREATE MATERIALIZED VIEW v AS SELECT 1 WITH NO DATA2",
                  {false}},
        MarksCase{"CREATE MATERIALIZED VIEW v AS SELECT 1 WITH /*x*/ NO DATA",
                  "CREATE MATERIALIZED VIEW v AS SELECT 1 WITH /*x*/ NO DATA",
                  {false}},
        MarksCase{"CREATE MATERIALIZED VIEW v AS SELECT 1",
                  "CREATE MATERIALIZED VIEW v AS SELECT 1",
                  {false}},
        MarksCase{"CREATE MATERIALIZED VIEW a AS SELECT 1; CREATE OR REPLACE TEMP MATERIALIZED "
                  "VIEW b AS SELECT 2 WITH NO DATA;\n CREATE MATERIALIZED VIEW c AS SELECT 3",
                  "CREATE MATERIALIZED VIEW a AS SELECT 1; CREATE OR REPLACE TEMP MATERIALIZED "
                  "VIEW b AS SELECT 2;\n CREATE MATERIALIZED VIEW c AS SELECT 3",
                  {false, true, false}},
        MarksCase{"SELECT 1 WITH NO DATA; CREATE VIEW v AS SELECT 1",
                  "SELECT 1 WITH NO DATA; CREATE VIEW v AS SELECT 1",
                  {}},
        MarksCase{"/* c */ -- x\n CREATE MATERIALIZED VIEW v AS SELECT ';' WITH NO DATA",
                  "/* c */ -- x\n CREATE MATERIALIZED VIEW v AS SELECT ';'",
                  {true}}));

TEST(NoData, RecognisesMatviewHeads) {
  EXPECT_TRUE(is_create_matview_text("  CREATE OR REPLACE TEMPORARY MATERIALIZED VIEW v"));
  EXPECT_TRUE(is_create_matview_text("create temp materialized view v"));
  // OR must be followed by REPLACE, and each word must end at a boundary, so MATERIALIZEDVIEW does
  // not count as two words.
  EXPECT_FALSE(is_create_matview_text("CREATE OR MATERIALIZED VIEW v"));
  EXPECT_FALSE(is_create_matview_text("CREATE MATERIALIZEDVIEW v"));
  // A comment that never closes hides everything after it, so no head is found.
  EXPECT_FALSE(is_create_matview_text("-- no line feed CREATE MATERIALIZED VIEW"));
  EXPECT_FALSE(is_create_matview_text("/* open CREATE MATERIALIZED VIEW"));
  // Both blanks after the word are removed along with it.
  EXPECT_EQ(strip_leading_word("create  view", "create"), std::optional<std::string_view>("view"));
  EXPECT_EQ(strip_leading_word("createview", "create"), std::nullopt);
  // A blank is required before WITH. The offset returned is where that blank starts, so cutting
  // there leaves no trailing space.
  EXPECT_EQ(cut_with_no_data("WITH NO DATA"), std::nullopt);
  EXPECT_EQ(cut_with_no_data(" WITH NO DATA"), std::optional<std::size_t>(0));
}

}  // namespace
}  // namespace keldorn::sql::parser
