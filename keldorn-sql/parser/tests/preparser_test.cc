/*
 * Covers the step before the real parser, which recognises REFRESH MATERIALIZED VIEW and REINDEX
 * straight from the text, and the fallback from the engine's dialect to the generic one. The
 * pre-parser returns a variant that is flattened into a short string, so one table can cover
 * targets, refusals, syntax errors and declined texts alike. The fallback tests then check which
 * dialect won and whose error is reported when both fail.
 */
#include "keldorn-sql/parser/preparser.h"

#include <gtest/gtest.h>

#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"

namespace keldorn::sql::parser {
namespace {

// Each branch is chosen at compile time because the alternatives have different members. The last
// one takes whatever is left, so a new alternative needs its own branch above unless it has a
// matching message().
std::string describe(const PreparseResult& result) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, PreparseDeclined>) {
          return "declined";
        } else if constexpr (std::is_same_v<T, PreparsedRefresh>) {
          return std::string(r.concurrently ? "refresh concurrently " : "refresh ") + r.name;
        } else if constexpr (std::is_same_v<T, ReindexTarget>) {
          // Indexed by the enumerator's value, so this order must follow the declaration of the
          // REINDEX target kinds.
          const char* kinds[] = {"all", "table", "index", "table or index"};
          std::string out = std::string("reindex ") + kinds[static_cast<int>(r.kind)];
          return r.name.empty() ? out : out + " " + r.name;
        } else if constexpr (std::is_same_v<T, PreparseRefusal>) {
          return std::string(r.kind == PreparseRefusal::Kind::Parse ? "parse: " : "unsupported: ") +
                 r.message;
        } else {
          return "sql parser error: " + r.message();
        }
      },
      result);
}

struct PreparseCase {
  const char* sql;
  const char* outcome;
};

class Preparse : public ::testing::TestWithParam<PreparseCase> {};

TEST_P(Preparse, RecognisesItsTwoStatements) {
  EXPECT_EQ(describe(preparse_statement(GetParam().sql)), GetParam().outcome) << GetParam().sql;
}

// The two statements treat names differently: a REFRESH name is folded to lower case even when
// quoted and ends at the first blank, so WITH DATA drops away, whereas REINDEX keeps "My Idx"
// whole. CONCURRENTLY counts as an option only as a whole word with a name after it; alone it is
// the name. A longer word such as REINDEX2, or a leading comment, makes the pre-parser decline.
// Error columns count from the start of the statement: in "REINDEX t u" the u is the eleventh
// character.
INSTANTIATE_TEST_SUITE_P(
    Table, Preparse,
    ::testing::Values(
        PreparseCase{"refresh materialized view MyView;", "refresh myview"},
        PreparseCase{"REFRESH MATERIALIZED VIEW CONCURRENTLY v", "refresh concurrently v"},
        PreparseCase{"REFRESH MATERIALIZED VIEW concurrently", "refresh concurrently"},
        PreparseCase{"REFRESH MATERIALIZED VIEW concurrentlyx", "refresh concurrentlyx"},
        PreparseCase{"REFRESH MATERIALIZED VIEW \"Sales\"", "refresh sales"},
        PreparseCase{"REFRESH MATERIALIZED VIEW \"Big Sales\"", "refresh big"},
        PreparseCase{"REFRESH MATERIALIZED VIEW v WITH DATA", "refresh v"},
        PreparseCase{"REFRESH MATERIALIZED VIEWv", "refresh v"},
        PreparseCase{"REFRESH MATERIALIZED VIEW",
                     "parse: REFRESH MATERIALIZED VIEW requires a name"},
        PreparseCase{"REFRESH MATERIALIZED VIEW ;",
                     "parse: REFRESH MATERIALIZED VIEW requires a name"},
        PreparseCase{"REFRESH MATERIALIZED VIEW \"\"",
                     "parse: REFRESH MATERIALIZED VIEW requires a name"},
        PreparseCase{"REINDEX", "reindex all"}, PreparseCase{"reindex;", "reindex all"},
        PreparseCase{"REINDEX DATABASE", "reindex all"},
        PreparseCase{"REINDEX TABLE t", "reindex table t"},
        PreparseCase{"REINDEX INDEX i", "reindex index i"},
        PreparseCase{"REINDEX s.t", "reindex table or index s.t"},
        PreparseCase{"REINDEX \"My Idx\"", "reindex table or index My Idx"},
        PreparseCase{"REINDEX TABLE",
                     "unsupported: REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name"},
        PreparseCase{"REINDEX DATABASE d",
                     "unsupported: REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name"},
        PreparseCase{"REINDEX SCHEMA s",
                     "unsupported: REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name"},
        PreparseCase{"REINDEX (VERBOSE) t",
                     "unsupported: REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name"},
        PreparseCase{"REINDEX CONCURRENTLY t",
                     "unsupported: REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name"},
        PreparseCase{"REINDEX TABLE CONCURRENTLY t",
                     "unsupported: REINDEX [DATABASE] or REINDEX [TABLE | INDEX] name"},
        PreparseCase{"REINDEX t u",
                     "sql parser error: Expected: end of statement, found: u at Line: 1, "
                     "Column: 11"},
        PreparseCase{"REINDEX 'x",
                     "sql parser error: Unterminated string literal at Line: 1, "
                     "Column: 9"},
        PreparseCase{"reindexes t", "declined"}, PreparseCase{"reindex_all", "declined"},
        PreparseCase{"REINDEX2", "declined"}, PreparseCase{"SELECT 1", "declined"},
        PreparseCase{"/* c */ REINDEX t", "declined"},
        PreparseCase{"-- c\nREFRESH MATERIALIZED VIEW v", "declined"}));

TEST(Fallback, GenericDialectTakesBackquotedNames) {
  auto parsed = parse_with_fallback("SELECT `a b` FROM `t`");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // Backquoted names are refused by the engine's dialect, so the result must come from the second
  // attempt; the double-quoted query below succeeds at the first.
  EXPECT_EQ(parsed->dialect, Dialect::Generic);
  EXPECT_EQ(render(parsed->statements[0]), "SELECT `a b` FROM `t`");
  auto keldorn = parse_with_fallback("SELECT \"a\" FROM t");
  ASSERT_TRUE(keldorn);
  EXPECT_EQ(keldorn->dialect, Dialect::Keldorn);
}

TEST(Fallback, BothFailingReportsTheEngineDialectsError) {
  // The generic dialect fails elsewhere (the backquote starts an identifier there).
  auto parsed = parse_with_fallback("SELECT a ` FROM");
  ASSERT_FALSE(parsed);
  // The engine's dialect is run on its own to get the reference error, so the test need not spell
  // out the message.
  auto keldorn = parse_sql("SELECT a ` FROM", Dialect::Keldorn);
  ASSERT_FALSE(keldorn);
  EXPECT_EQ(parsed.error(), keldorn.error());
  auto expression = parse_expression_with_fallback("a `x`");
  ASSERT_TRUE(expression);  // the generic dialect stops before `x`
  // A closing parenthesis is a valid token but cannot start an expression, so neither dialect gets
  // as far as a partial result.
  auto both = parse_expression_with_fallback(")");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "Expected: an expression, found: ) at Line: 1, Column: 1");
}

TEST(Fallback, SpacedVectorOperatorNeedsTheEngineDialect) {
  // Joining "<" and "#>" across a blank is particular to the engine's dialect; the generic one
  // refuses the same text.
  ASSERT_TRUE(parse_expression_text("x < #> y", Dialect::Keldorn));
  EXPECT_FALSE(parse_sql("SELECT x < #> y", Dialect::Generic));
}

}  // namespace
}  // namespace keldorn::sql::parser
