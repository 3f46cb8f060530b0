/*
 * Parses SELECT text and checks the collation codes inferred for its output columns against small
 * expected vectors. Names resolve through a one-table catalog or a scope of materialised entries,
 * and the last argument of each call equals the length of the expected vector. A source found in
 * neither place still yields zeros, not an error.
 */
#include "keldorn-sql/executor/helpers/infer_output_collations.h"

#include <gtest/gtest.h>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql {
namespace {

SelectBody parse_body(std::string_view sql) {
  auto statement = parse_statement(sql, false);
  EXPECT_TRUE(statement.has_value()) << sql;
  // Returned by value, since the parsed statement dies with this call.
  return statement->get_if<SelectQuery>()->body;
}

Catalog catalog_with_users() {
  TableParts parts;
  parts.name = "Users";
  ColumnSchema name;
  name.name = "name";
  name.collation = Collation::NoCase;
  parts.columns.push_back(name);
  Catalog catalog;
  // The lower-case key differs from the stored name, and the query spells it USERS, so lookup has
  // to ignore case.
  catalog.tables.emplace("users", *build_physical_layout(std::move(parts)));
  return catalog;
}

TEST(InferOutputCollations, CatalogTablesAndMaterialisedEntries) {
  Catalog catalog = catalog_with_users();
  CteScope scope;
  // No collations are given here, so column a reports 0.
  scope.entries["c"] = std::make_shared<MaterializedCte>(MaterializedCte{{"a", "b"}, {}, {}});
  scope.entries["d"] =
      std::make_shared<MaterializedCte>(MaterializedCte{{"a"}, {}, {Collation::NoCase}});
  EXPECT_EQ(infer_output_collations(catalog, parse_body("SELECT name, 1 FROM USERS"), scope, 2),
            (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(infer_output_collations(catalog, parse_body("SELECT a FROM c"), scope, 1),
            (std::vector<std::uint8_t>{0}));
  // A bare column keeps its code 1, while the concatenation built on it drops to 0.
  EXPECT_EQ(infer_output_collations(catalog, parse_body("SELECT a, a || 'x' FROM d"), scope, 2),
            (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(infer_output_collations(catalog, parse_body("SELECT * FROM nowhere"), scope, 3),
            (std::vector<std::uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace keldorn::sql
