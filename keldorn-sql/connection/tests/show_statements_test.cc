/*
 * Checks the rewriting of SHOW TRIGGERS and SHOW MATERIALIZED VIEWS into catalog queries. A
 * recognised form yields SQL text plus at most one bound parameter, the table name; any other
 * tested text yields no result and is left to the parser.
 */
#include "keldorn-sql/connection/show_statements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace keldorn::sql {
namespace {

// Ends without a space, so whatever is appended has to start with one, as kAll and kOn do.
constexpr std::string_view kTriggerBase =
    "SELECT trigger_name, event_object_table AS table_name, action_timing, event_manipulation, "
    "action_orientation, action_statement FROM information_schema.triggers";

struct ShowCase {
  std::string name;
  std::string sql;
  std::optional<std::string> rewritten;   // absent: left for the parser
  std::optional<std::string> table_name;  // the bound parameter
};

void PrintTo(const ShowCase& c, std::ostream* os) {
  *os << c.sql;
}

class ShowRewrite : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowRewrite, RewritesRecognisedFormsOnly) {
  const auto& c = GetParam();
  auto got = rewrite_show_statement(c.sql);
  if (!c.rewritten) {
    EXPECT_FALSE(got.has_value()) << got->sql;
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->sql, *c.rewritten);
  // The name must arrive as the single parameter and not within the SQL; a form without a table
  // name must bind nothing, as its query has no $1.
  if (c.table_name) {
    ASSERT_EQ(got->params.size(), 1u);
    EXPECT_EQ(got->params[0].as_text(), *c.table_name);
  } else {
    EXPECT_TRUE(got->params.empty());
  }
}

const std::string kAll = std::string(kTriggerBase) + " ORDER BY trigger_name";
// Both sides are lowered, so a table created with capitals still matches the lowercase name that
// is bound.
const std::string kOn = std::string(kTriggerBase) +
                        " WHERE LOWER(event_object_table) = LOWER($1) ORDER BY trigger_name";
const std::string kMatviews =
    "SELECT matviewname, ispopulated, hasindexes, definition FROM pg_matviews ORDER BY "
    "matviewname";

// "  SHOW TRIGGERS ON My'Tab;;" loses its leading spaces and closing semicolons and binds my'tab.
// In the InjectionStaysOneName row the semicolons lie inside the text, so all that follows ON
// stays one lowercased name. Keywords match in either case, but two spaces between MATERIALIZED
// and VIEWS are not recognised.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowRewrite,
    ::testing::Values(
        ShowCase{"AllTriggers", "show triggers", kAll, std::nullopt},
        ShowCase{"AllTriggersUpperWithSemicolon", "SHOW TRIGGERS;", kAll, std::nullopt},
        ShowCase{"OnTableQuoteIsBoundNotSpliced", "  SHOW TRIGGERS ON My'Tab;;", kOn, "my'tab"},
        ShowCase{"InjectionStaysOneName", "show triggers on x'); DROP TABLE t; --", kOn,
                 "x'); drop table t; --"},
        ShowCase{"OnWithOnlySpaces", "show triggers on   ", std::nullopt, std::nullopt},
        ShowCase{"OnWithoutName", "show triggers on", std::nullopt, std::nullopt},
        ShowCase{"OtherWordAfterTriggers", "show triggers of t", std::nullopt, std::nullopt},
        ShowCase{"Matviews", "SHOW MATERIALIZED VIEWS;", kMatviews, std::nullopt},
        ShowCase{"MatviewsTwoSpaces", "show materialized  views", std::nullopt, std::nullopt},
        ShowCase{"NotShow", "select 1", std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql
