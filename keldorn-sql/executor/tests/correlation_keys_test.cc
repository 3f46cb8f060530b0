// A correlated subquery's WHERE split against its inner table and the outer table: which
// conjuncts are correlation keys (and under which collation they compare), which filter
// the inner table alone, and which still read the outer row, through aliases, a table
// named both inside and outside, ORs and nested subqueries.
#include "keldorn-sql/executor/correlated/correlation_keys.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql::testing {
namespace {

// Sets only the name, collation and position of each column, and takes the list by value so that
// the names can be reused from it.
TableSchema table_of(std::string name, std::vector<std::pair<std::string, Collation>> columns) {
  TableSchema table;
  table.name = std::move(name);
  for (auto& [column, collation] : columns) {
    ColumnSchema c;
    c.name = column;
    c.collation = collation;
    // Read before the push, so a column's position is its index in the list: o gets k=0, v=1, w=2.
    // The expected keys spell out these numbers, so reordering the columns of o changes them.
    c.position = static_cast<std::uint16_t>(table.columns.size());
    table.columns.push_back(std::move(c));
  }
  return table;
}

// One WHERE and what the two splits make of it: `keys` and `residual` check
// split_correlation_keys, `inner_filter` and `outer_referencing` check split_correlated_conjuncts,
// which is given the same whole WHERE. A conjunct that became a key is expected in neither of the
// last two.
struct KeyCase {
  std::string name;
  std::string where;
  std::optional<std::string> outer_alias;
  std::string inner_table;  // "i", or "o" for the outer table read again
  std::optional<std::string> inner_alias;
  // "k>2@0" means that inner column k equals the outer column at position 2, compared under
  // collation 0. In these cases 0 goes with a Binary left operand and 1 with a NoCase one.
  std::vector<std::string> keys;  // "inner column>outer position@collation"
  std::string residual;           // "" when none
  std::string inner_filter;       // "" when none
  std::vector<std::string> outer_referencing;
};

class CorrelationKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CorrelationKeys, SplitTheWhere) {
  const KeyCase& c = GetParam();
  // o(k NOCASE, v, w), i(k, v, j): k and v in both.
  const TableSchema outer_table =
      table_of("o", {{"k", Collation::NoCase}, {"v", Collation::Binary}, {"w", Collation::Binary}});
  // k is Binary here and NoCase in o, so the order of the operands shows in the key: i.k = o.k
  // yields @0 and o.k = i.k yields @1.
  const TableSchema inner_table =
      table_of("i", {{"k", Collation::Binary}, {"v", Collation::Binary}, {"j", Collation::Binary}});
  const OuterSource outer{&outer_table, c.outer_alias};
  // For "o" both sources are given the same TableSchema object, so only an alias can tell the
  // inner row from the outer one.
  const InnerSource inner{c.inner_table == "o" ? &outer_table : &inner_table, c.inner_alias};
  auto as = [](const std::optional<std::string>& alias) {
    return alias ? " AS " + *alias : std::string();
  };
  // The aliases go into this text and into the sources above, and the two must agree. The text has
  // to parse even when a column does not exist: MissingOuterColumn expects a split, not a parse
  // error.
  auto parsed =
      parse_statement(fmt::format("SELECT 1 FROM o{} WHERE EXISTS (SELECT 1 FROM {}{} WHERE {})",
                                  as(c.outer_alias), c.inner_table, as(c.inner_alias), c.where),
                      false);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // The statement text fixes the shape of the tree, a plain SELECT whose entire WHERE is one
  // EXISTS, so each step is dereferenced directly. Both references point into `parsed`, which must
  // outlive them.
  const auto& outer_select = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
  const SelectStmt& select = *outer_select.where_clause->get_if<Expr::Exists>()->subquery;

  CorrelationKeySplit split = split_correlation_keys(*select.where_clause, outer, inner);
  std::vector<std::string> keys;
  for (const CorrelationKey& key : split.keys) {
    keys.push_back(fmt::format("{}>{}@{}", key.inner_column, key.outer_position, key.collation));
  }
  EXPECT_EQ(keys, c.keys);
  // A missing residual is turned into "", so a case with "" requires that every conjunct became a
  // key.
  EXPECT_EQ(split.residual ? expr_to_string(*split.residual) : "", c.residual);

  CorrelatedConjunctSplit rest = split_correlated_conjuncts(select.where_clause, outer, inner);
  EXPECT_EQ(rest.inner_filter ? expr_to_string(*rest.inner_filter) : "", c.inner_filter);
  std::vector<std::string> referencing;
  for (const Expr& e : rest.outer_referencing) referencing.push_back(expr_to_string(e));
  EXPECT_EQ(referencing, c.outer_referencing);
}

INSTANTIATE_TEST_SUITE_P(
    Conjuncts, CorrelationKeys,
    ::testing::Values(KeyCase{"KeyAndInnerFilter",
                              "i.k = o.k AND i.v > 3",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {"k>0@0"},
                              "i.v > 3",
                              "i.v > 3",
                              {}},
                      KeyCase{"OuterWrittenFirstTakesItsCollation",
                              "o.k = i.k",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {"k>0@1"},
                              "",
                              "",
                              {}},
                      KeyCase{"BareNameOfBothTablesIsInner",
                              "k = w",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {"k>2@0"},
                              "",
                              "",
                              {}},
                      KeyCase{"AliasesNameTheSources",
                              "x.j = p.w AND p.v < x.v",
                              std::string("P"),
                              "i",
                              std::string("x"),
                              {"j>2@0"},
                              "p.v < x.v",
                              "",
                              {"p.v < x.v"}},
                      KeyCase{"SameTableUnaliasedInsideAndOut",
                              "o.k = o.v AND k = 1",
                              std::nullopt,
                              "o",
                              std::nullopt,
                              {},
                              "o.k = o.v AND k = 1",
                              "o.k = o.v AND k = 1",
                              {}},
                      KeyCase{"OuterAliasedInnerUnaliased",
                              "o.k = q.k",
                              std::string("q"),
                              "o",
                              std::nullopt,
                              {"k>0@1"},
                              "",
                              "",
                              {}},
                      KeyCase{"DisjunctionIsNoKey",
                              "i.k = o.k OR i.j = o.w",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {},
                              "i.k = o.k OR i.j = o.w",
                              "",
                              {"i.k = o.k OR i.j = o.w"}},
                      KeyCase{"MissingOuterColumn",
                              "i.k = o.missing",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {},
                              "i.k = o.missing",
                              "",
                              {"i.k = o.missing"}},
                      KeyCase{"OnlyNestedSubqueryReadsOuter",
                              "i.k = o.k AND EXISTS (SELECT 1 FROM z WHERE z.a = o.w)",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {"k>0@0"},
                              "EXISTS (SELECT 1 FROM z WHERE z.a = o.w)",
                              "EXISTS (SELECT 1 FROM z WHERE z.a = o.w)",
                              {}},
                      KeyCase{"EqualityOfTwoInnerColumns",
                              "i.k = i.j AND i.v = o.v",
                              std::nullopt,
                              "i",
                              std::nullopt,
                              {"v>1@0"},
                              "i.k = i.j",
                              "i.k = i.j",
                              {}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
