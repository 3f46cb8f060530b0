/*
 * Parses SQL text and checks which output column names, positions and collations are inferred from
 * it, without evaluating any rows. FakeRelations answers the lookups for tables and table
 * functions, parse_query supplies the syntax tree, and show_columns flattens the result to one
 * string that the case table can state. The remaining tests call the name, scope and collation
 * helpers directly, with attention to what they fall back to when a relation or a column count
 * does not fit.
 */
#include "keldorn-sql/eval/output_columns.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql {
namespace {

TableSchema make_table(std::string name, std::vector<std::pair<std::string, Collation>> columns) {
  TableParts parts;
  parts.name = std::move(name);
  for (auto& [column_name, collation] : columns) {
    ColumnSchema column;
    column.name = column_name;
    column.collation = collation;
    // The position is the number of columns already added, so it must be taken before the push:
    // the first column gets 0, the second 1.
    column.position = static_cast<std::uint16_t>(parts.columns.size());
    parts.columns.push_back(std::move(column));
  }
  return *build_physical_layout(std::move(parts));
}

// Orders is stored with its capital; users holds a NOCASE column; the table function
// pairs gives two columns.
class FakeRelations final : public RelationResolver {
 public:
  FakeRelations()
      : orders_(make_table("Orders", {{"id", Collation::Binary}, {"total", Collation::Binary}})),
        users_(make_table("users", {{"name", Collation::NoCase}, {"id", Collation::Binary}})) {}

  // Expects a lowered name: "orders" gives "Orders", but "Orders" itself would give nothing.
  // find_table lowers its argument on its own.
  std::optional<std::string> stored_relation_name(std::string_view lowered) const override {
    if (lowered == "orders") return orders_.name;
    if (lowered == "users") return users_.name;
    return std::nullopt;
  }
  const TableSchema* find_table(std::string_view name) const override {
    std::string lowered = base::ascii_lower(name);
    if (lowered == "orders") return &orders_;
    if (lowered == "users") return &users_;
    return nullptr;
  }
  std::optional<std::vector<std::string>> function_columns(
      const FromSource& source) const override {
    // An empty optional says the columns are unknown, which makes the whole inference give up. The
    // arguments in `source` play no part, so pairs(1) has the columns k and v whatever it is
    // called with.
    if (base::ascii_lower(source.name) != "pairs") return std::nullopt;
    return std::vector<std::string>{"k", "v"};
  }

 private:
  TableSchema orders_;
  TableSchema users_;
};

std::string show_columns(const std::optional<std::vector<ColumnSchema>>& columns) {
  // Keeps a failed inference apart from an empty column list, which prints as an empty string.
  if (!columns) return "nothing";
  std::string out;
  for (const ColumnSchema& column : *columns) {
    if (!out.empty()) out += ", ";
    // The collation is printed as its enum number, and the expected strings depend on it: 0 is
    // Binary, 1 NoCase, 2 Rtrim. Reordering the enum would break them.
    out +=
        fmt::format("{}@{}:{}", column.name, column.position, static_cast<int>(column.collation));
  }
  return out;
}

// A parse error and a statement that is not a SELECT both give nothing. The query is copied out,
// since `statement` ends with this function.
std::optional<SelectQuery> parse_query(std::string_view sql) {
  auto statement = parse_statement(sql, false);
  if (!statement) return std::nullopt;
  if (const SelectQuery* query = statement->get_if<SelectQuery>()) return *query;
  return std::nullopt;
}

struct InferCase {
  std::string name;
  std::string sql;
  std::string expected;
};

class InferQueryColumns : public ::testing::TestWithParam<InferCase> {};

TEST_P(InferQueryColumns, NamesPositionsAndCollations) {
  auto query = parse_query(GetParam().sql);
  ASSERT_TRUE(query.has_value()) << GetParam().sql;
  // The CTE map starts empty, so any CTE a case sees comes from the WITH clause of its own query.
  EXPECT_EQ(show_columns(infer_query_columns(FakeRelations(), CteColumnMap{}, *query)),
            GetParam().expected);
}

// Each expected entry reads name@position:collation. A wildcard gives names qualified by the
// lower-cased alias or table, while a column written out keeps its own text: in
// JoinedTableFunctionColumnsContinue, `*` fills positions 0 to 3, ending with p.k and p.v, and the
// separate k follows as plain k at 4. One source with unknown columns turns the whole result into
// "nothing", even where the select list does not use it, as in UnknownJoinGivesNothing.
INSTANTIATE_TEST_SUITE_P(
    Queries, InferQueryColumns,
    ::testing::Values(
        InferCase{"AliasAndExpressionText", "SELECT id AS x, name || 'z' FROM users",
                  "x@0:0, name || z@1:0"},
        InferCase{"ExplicitCollateWins",
                  "SELECT id COLLATE NOCASE AS i, name COLLATE RTRIM AS n FROM users",
                  "i@0:1, n@1:2"},
        InferCase{"WildcardCopiesTableCollations", "SELECT * FROM users",
                  "users.name@0:1, users.id@1:0"},
        InferCase{"AliasQualifiesLowerCased", "SELECT * FROM Orders AS O", "o.id@0:0, o.total@1:0"},
        InferCase{"JoinPositionsContinue", "SELECT *, 1 FROM users JOIN orders ON true",
                  "users.name@0:1, users.id@1:0, orders.id@2:0, orders.total@3:0, 1@4:0"},
        InferCase{"NoFromHasEmptyScope", "SELECT 1 AS one", "one@0:0"},
        InferCase{"UnknownTableGivesNothing", "SELECT * FROM missing", "nothing"},
        InferCase{"UnknownJoinGivesNothing", "SELECT 1 FROM users JOIN missing ON true", "nothing"},
        InferCase{"TableFunctionGivesNothing", "SELECT * FROM generate_series(1, 3)", "nothing"},
        InferCase{"TableFunctionColumnsTheResolverTells", "SELECT * FROM pairs(1)",
                  "pairs.k@0:0, pairs.v@1:0"},
        InferCase{"AnUnknownTableFunctionBesideGivesNothing",
                  "SELECT * FROM users JOIN pairs(1) AS p ON true, generate_series(1, 3)",
                  "nothing"},
        InferCase{"JoinedTableFunctionColumnsContinue",
                  "SELECT *, k FROM users JOIN pairs(1) AS p ON true",
                  "users.name@0:1, users.id@1:0, p.k@2:0, p.v@3:0, k@4:0"},
        InferCase{"SetOperationTakesLeftSide",
                  "SELECT name FROM users UNION SELECT total FROM orders", "name@0:1"},
        InferCase{"CteCarriesCollation", "WITH c AS (SELECT name FROM users) SELECT name FROM c",
                  "name@0:1"},
        InferCase{"CteColumnAliasesRename",
                  "WITH c(n, m) AS (SELECT name, id FROM users) SELECT * FROM c",
                  "c.n@0:1, c.m@1:0"},
        InferCase{"CteShadowsTable", "WITH users AS (SELECT 1 AS k) SELECT * FROM users",
                  "users.k@0:0"},
        InferCase{"UninferableCteIsLeftOut", "WITH c AS (SELECT * FROM missing) SELECT * FROM c",
                  "nothing"},
        InferCase{"DerivedTableUnderItsAlias", "SELECT d.name FROM (SELECT name FROM users) AS d",
                  "d.name@0:1"},
        InferCase{"ReturningListOfDeleteCte",
                  "WITH gone AS (DELETE FROM users RETURNING name, id) SELECT * FROM gone",
                  "gone.name@0:1, gone.id@1:0"},
        InferCase{"DeleteWithoutReturningGivesNothing",
                  "WITH gone AS (DELETE FROM users) SELECT * FROM gone", "nothing"}),
    [](const auto& info) { return info.param.name; });

TEST(CanonicalRelationName, StoredSpellingOrAsGiven) {
  FakeRelations relations;
  EXPECT_EQ(canonical_relation_name(relations, "ORDERS"), "Orders");
  // An unknown name comes back untouched, capitals included.
  EXPECT_EQ(canonical_relation_name(relations, "Missing"), "Missing");
  EXPECT_EQ(canonical_relation_name(relations, ""), "");
}

TEST(ScopeColumns, PositionsRunAcrossSources) {
  FakeRelations relations;
  std::vector<ColumnSchema> scope;
  scope_columns(scope, "U", *relations.find_table("users"));
  // Appends to the same vector, so numbering goes on from the two users columns: orders.id gets 2,
  // not 0. The qualifiers are lowered on the way in.
  scope_columns(scope, "Orders", *relations.find_table("orders"));
  EXPECT_EQ(show_columns(scope), "u.name@0:1, u.id@1:0, orders.id@2:0, orders.total@3:0");
}

TEST(OutputCollations, CountMismatchOrFailureIsAllBinary) {
  FakeRelations relations;
  auto query = parse_query("SELECT name, id FROM users");
  ASSERT_TRUE(query);
  EXPECT_EQ(output_collations(relations, {}, query->body, 2),
            (std::vector<Collation>{Collation::NoCase, Collation::Binary}));
  // The last argument is the number of columns the caller expects. Two are inferred and three
  // asked for, so even the known NoCase of the first is dropped, and three Binary entries come
  // back.
  EXPECT_EQ(output_collations(relations, {}, query->body, 3),
            std::vector<Collation>(3, Collation::Binary));
  auto table_function = parse_query("SELECT * FROM generate_series(1, 3)");
  ASSERT_TRUE(table_function);
  // Nothing can be inferred for this function, yet the result still has the requested length, so a
  // caller can index it by column.
  EXPECT_EQ(query_output_collations(relations, {}, *table_function, 1),
            std::vector<Collation>(1, Collation::Binary));
}

TEST(OutputCollations, CteMapEntriesAreSources) {
  CteColumnMap ctes;
  // The key is lower-cased, and the query's C still finds it. There are two names but one
  // collation: a takes Rtrim, and b, past the end of the list, falls back to Binary. The query
  // selects b first, hence Binary, then Rtrim.
  ctes["c"] = RelationColumnSource{{"a", "b"}, {Collation::Rtrim}};
  auto query = parse_query("SELECT b, a FROM C");
  ASSERT_TRUE(query);
  EXPECT_EQ(output_collations(FakeRelations(), ctes, query->body, 2),
            (std::vector<Collation>{Collation::Binary, Collation::Rtrim}));
}

}  // namespace
}  // namespace keldorn::sql
