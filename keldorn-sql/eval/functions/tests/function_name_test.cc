/*
 * Checks the lookup between SQL function names and ScalarFunction values in both directions. The
 * list kFamilies is the independent reference: the library's table must hold the same names, no
 * more and no fewer. Other tests cover case, near misses and unknown names, and that a lookup
 * allocates no memory. A function added to the library has to be added to kFamilies as well, or
 * the first test fails.
 */
#include "keldorn-sql/eval/functions/function_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "keldorn-sql/types/tests/allocation_counter.h"

namespace keldorn::sql {
namespace {

// The built-in names, family by family, as the library documents them.
const std::vector<std::vector<std::string_view>> kFamilies = {
    {"UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM", "INSTR", "LENGTH", "SUBSTR", "SUBSTRING", "CONCAT",
     "REPLACE", "HEX", "TYPEOF"},
    {"ABS", "FLOOR", "CEIL", "CEILING", "SIGN", "SQRT", "ROUND", "RANDOM", "MIN", "MAX", "LEAST",
     "GREATEST"},
    {"NOW",
     "CURRENT_DATE",
     "STATEMENT_TIMESTAMP",
     "TRANSACTION_TIMESTAMP",
     "CLOCK_TIMESTAMP",
     "CURRENT_TIMESTAMP",
     "LOCALTIMESTAMP",
     "CURRENT_TIME",
     "LOCALTIME",
     "DATE",
     "TIME",
     "DATETIME",
     "STRFTIME",
     "JULIANDAY",
     "UNIXEPOCH",
     "TIMEDIFF",
     "AGE",
     "DATE_TRUNC",
     "DATE_BIN",
     "EXTRACT",
     "DATE_PART",
     "DATEPART",
     "ISFINITE",
     "MAKE_DATE",
     "MAKE_TIME",
     "MAKE_TIMESTAMP",
     "MAKE_INTERVAL",
     "JUSTIFY_DAYS",
     "JUSTIFY_HOURS",
     "JUSTIFY_INTERVAL",
     "AT_TIMEZONE"},
    {"JSON_HAS_KEY",
     "JSONB_HAS_KEY",
     "JSON_HAS_ANY_KEY",
     "JSONB_HAS_ANY_KEY",
     "JSON_HAS_ALL_KEYS",
     "JSONB_HAS_ALL_KEYS",
     "JSON_EXTRACT",
     "JSON_VALUE",
     "JSON_QUERY",
     "JSON_EXISTS",
     "JSON_ARRAY_LENGTH",
     "JSONB_ARRAY_LENGTH",
     "JSON_OBJECT_LENGTH",
     "JSONB_OBJECT_LENGTH",
     "JSON_TYPEOF",
     "JSONB_TYPEOF",
     "JSON_VALID",
     "JSON_PRETTY",
     "JSONB_PRETTY",
     "JSON_STRIP_NULLS",
     "JSONB_STRIP_NULLS",
     "TO_JSON",
     "TO_JSONB",
     "ROW_TO_JSON",
     "ROW_TO_JSONB",
     "JSON_EXTRACT_PATH",
     "JSONB_EXTRACT_PATH",
     "JSON_EXTRACT_PATH_TEXT",
     "JSONB_EXTRACT_PATH_TEXT",
     "JSON_BUILD_ARRAY",
     "JSONB_BUILD_ARRAY",
     "JSON_BUILD_OBJECT",
     "JSONB_BUILD_OBJECT",
     "JSON_OBJECT",
     "JSON_SET",
     "JSONB_SET",
     "JSON_INSERT",
     "JSONB_INSERT"},
    {"JSONB_PATH_EXISTS", "JSONB_PATH_MATCH", "JSONB_PATH_QUERY_ARRAY", "JSONB_PATH_QUERY_FIRST",
     "JSONB_PATH_QUERY_ARRAY_TZ", "JSONB_PATH_QUERY_FIRST_TZ", "JSONB_PATH_QUERY_TZ",
     "JSONB_PATH_EXISTS_TZ", "JSONB_PATH_MATCH_TZ"},
    {"STRIP", "SETWEIGHT", "NUMNODE", "TS_LEXIZE", "TS_HEADLINE", "TS_RANK", "TS_RANK_CD"},
    {"TO_TSVECTOR", "TO_TSQUERY", "PLAINTO_TSQUERY", "PHRASETO_TSQUERY", "WEBSEARCH_TO_TSQUERY"},
};

TEST(FunctionNames, TheTableHoldsExactlyTheDocumentedNames) {
  std::set<std::string_view> documented;
  for (const auto& family : kFamilies) documented.insert(family.begin(), family.end());
  // The set drops repeats, so a name listed twice in kFamilies also shows up here, as a size that
  // is too small.
  ASSERT_EQ(documented.size(), kScalarFunctionCount);

  std::set<std::string_view> table;
  // Relies on the enumerators running from 0 without gaps, so that each index below the count can
  // be cast to a function.
  for (std::size_t i = 0; i < kScalarFunctionCount; ++i) {
    const auto fn = static_cast<ScalarFunction>(i);
    const std::string_view name = scalar_function_name(fn);
    table.insert(name);
    EXPECT_EQ(find_scalar_function(name), fn) << name;
    // Ties the order of the enumeration to the choice of evaluator: the text search constructors
    // must come last, from kTableFunctionCount on. An ordinary function placed after them would
    // fail here.
    EXPECT_EQ(is_text_search_constructor(fn), i >= kTableFunctionCount) << name;
  }
  // Comparing whole sets catches a wrong name and also a repeated one, since two functions sharing
  // a name would leave the table's set one short.
  EXPECT_EQ(table, documented);
}

TEST(FunctionNames, OnlyTheUpperCaseSpellingMatches) {
  EXPECT_EQ(find_scalar_function("ABS"), ScalarFunction::Abs);
  EXPECT_EQ(find_scalar_function("abs"), std::nullopt);
  EXPECT_EQ(find_scalar_function("Abs"), std::nullopt);
  // CEIL and CEILING are separate enumerators, not one function with two spellings, so the name
  // can be recovered from the value.
  EXPECT_EQ(find_scalar_function("CEIL"), ScalarFunction::Ceil);
  EXPECT_EQ(find_scalar_function("CEILING"), ScalarFunction::Ceiling);
}

TEST(FunctionNames, NamesOutsideTheTableAreUnknown) {
  // Includes one letter too many (ABSX), a listed name without its ending (JSONB_PATH_QUERY, where
  // only JSONB_PATH_QUERY_TZ and longer forms are listed), the empty name and a letter outside
  // ASCII.
  for (std::string_view name :
       {"ABSX", "IFNULL", "COALESCE", "NULLIF", "IIF", "JSONB_PATH_QUERY", "", "A", "ÀBS",
        "WEBSEARCH_TO_TSQUERYX", "JSONB_EXTRACT_PATH_TEXTS", "AB", "COUNT", "SUM",
        // A table name's first and last eight letters around a different middle.
        "JSONB_PAXH_EXISTS", "CURRENT_XIMESTAMP", "JSONB_PATH_QUXRY_FIRST"}) {
    EXPECT_EQ(find_scalar_function(name), std::nullopt) << name;
  }
}

TEST(FunctionNames, LookupAllocatesNothing) {
  const std::size_t before = testing::allocations_on_this_thread();
  std::size_t found = 0;
  for (const auto& family : kFamilies) {
    for (std::string_view name : family) found += find_scalar_function(name).has_value();
  }
  // A miss must not allocate either. At 26 characters this name is longer than any in kFamilies,
  // and it adds 0 to found.
  found += find_scalar_function("NOT_A_FUNCTION_NAME_AT_ALL").has_value();
  EXPECT_EQ(testing::allocations_on_this_thread(), before);
  // Shows that the lookups measured above really succeeded, so the unchanged allocation count is
  // not that of a lookup that gave up early.
  EXPECT_EQ(found, kScalarFunctionCount);
}

}  // namespace
}  // namespace keldorn::sql
