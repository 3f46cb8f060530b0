/*
 * Checks how a ColumnMap turns column names into positions and how it reports collations. A table
 * of lookups runs through one parameterised test, and two plain tests cover a copied map and the
 * collation codes. Narrow and wide layouts repeat similar questions because they are searched in
 * different ways.
 */
#include "keldorn-sql/eval/column_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eval_test_support.h"

namespace keldorn::sql {
namespace {

struct LookupCase {
  const char* name;
  std::vector<std::string> layout;
  const char* qualifier;  // null for a bare lookup
  const char* column;
  const char* expected;  // position or the error message
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << c.name;
}

class ColumnLookups : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ColumnLookups, ResolveAsExpected) {
  const LookupCase& c = GetParam();
  const ColumnMap map = build_column_map(c.layout, {});
  auto r = c.qualifier ? map.resolve_qualified_column(c.qualifier, c.column)
                       : map.resolve_column(c.column);
  // A found position is turned into text, so that hits and error messages are compared with the
  // same expected string.
  EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.expected);
}

// Twelve columns: past the few searched in place, lookups go through the hash index.
std::vector<std::string> wide_join() {
  // Positions follow the order of insertion: a.id to a.x take 0 to 4, b.id to b.x take 5 to 9,
  // a.only is 10 and last is 11. The wide cases depend on these numbers, so b.w is 5 + 3 = 8.
  std::vector<std::string> layout;
  for (const char* source : {"a", "b"}) {
    for (const char* column : {"id", "k", "v", "w", "x"}) {
      layout.push_back(std::string(source) + "." + column);
    }
  }
  layout.push_back("a.only");
  layout.push_back("last");
  return layout;
}

std::vector<LookupCase> lookup_cases() {
  const std::vector<std::string> joined = {"a.id", "b.id"};
  const std::vector<std::string> wide = wide_join();
  // A bare name is ambiguous as soon as two columns carry it, whether they come from two sources
  // or are plain duplicates. A column stored without a source answers to whatever qualifier is
  // given, as PlainTableAnyQualifier shows.
  return {
      {"BareNameOfTwoSourcesIsAmbiguous", joined, nullptr, "id", "column 'id' is ambiguous"},
      {"FirstSourceQualified", joined, "a", "id", "0"},
      {"SecondSourceQualified", joined, "b", "id", "1"},
      {"UnknownSource", joined, "c", "id", "column 'c.id' not found"},
      {"PlainTableBare", {"id"}, nullptr, "id", "0"},
      {"PlainTableAnyQualifier", {"id"}, "anything", "id", "0"},
      {"DuplicateIsAmbiguous", {"x", "x"}, nullptr, "x", "column 'x' is ambiguous"},
      {"SeveralDotsBareKey", {"s.t.c"}, nullptr, "c", "0"},
      {"UpperCaseStoredLowered", {"Name"}, nullptr, "name", "0"},
      {"NonAsciiKept", {"\xC3\x89t\xC3\xA9"}, nullptr, "\xC3\x89t\xC3\xA9", "0"},
      {"EmptyLayout", {}, nullptr, "x", "column 'x' not found"},
      {"WideBareNameOfTwoSourcesIsAmbiguous", wide, nullptr, "x", "column 'x' is ambiguous"},
      {"WideSecondSourceQualified", wide, "b", "w", "8"},
      {"WideBareNameOfOneSource", wide, nullptr, "only", "10"},
      {"WideLastColumn", wide, nullptr, "last", "11"},
      {"WideFirstColumnQualified", wide, "a", "id", "0"},
      {"WideUnknown", wide, "b", "nosuch", "column 'b.nosuch' not found"},
  };
}

INSTANTIATE_TEST_SUITE_P(Eval, ColumnLookups, ::testing::ValuesIn(lookup_cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

// The layout is wide so that the copy has to bring a working hash index along. An index still
// referring to the source's strings would break once the source is reset.
TEST(ColumnMapCopies, AWideMapResolvesAfterItsSourceIsGone) {
  std::optional<ColumnMap> source = build_column_map(wide_join(), {});
  const ColumnMap copy = *source;
  source.reset();
  auto bare = copy.resolve_column("last");
  auto qualified = copy.resolve_qualified_column("b", "k");
  ASSERT_TRUE(bare && qualified);
  EXPECT_EQ(*bare, 11u);
  EXPECT_EQ(*qualified, 6u);
}

TEST(ColumnMapCollations, CodesAndFlagFollowTheLayout) {
  std::vector<ColumnSchema> columns(2);
  columns[0].name = "a";
  columns[1].name = "b";
  // Column a keeps the default collation, code 0, and Rtrim has code 2.
  columns[1].collation = Collation::Rtrim;
  const ColumnMap map = build_column_map(columns);
  EXPECT_EQ(std::vector<std::uint8_t>(map.collations().begin(), map.collations().end()),
            (std::vector<std::uint8_t>{0, 2}));
  EXPECT_TRUE(map.has_collations());
  // The span is cut to column a alone, so the flag has to come from the columns given and not be
  // set for every map.
  EXPECT_FALSE(build_column_map(std::span<const ColumnSchema>(columns).first(1)).has_collations());
}

}  // namespace
}  // namespace keldorn::sql
