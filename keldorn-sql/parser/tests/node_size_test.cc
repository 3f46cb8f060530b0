// Every syntax-tree statement is as large as its largest inline kind: the large kinds
// are held boxed, so a list of parsed statements does not pay an INSERT's or an
// UPDATE's size for each one, and a boxed statement still parses and renders whole.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"

namespace keldorn::sql::parser {
namespace {

TEST(NodeSize, InsertAndUpdateAreHeldBoxedInAStatement) {
  EXPECT_LT(sizeof(Statement), sizeof(InsertStmt));
  EXPECT_LT(sizeof(Statement), sizeof(UpdateStmt));
  EXPECT_LE(sizeof(Statement), 256u);
}

TEST(NodeSize, BoxedStatementsRenderAsWritten) {
  for (std::string sql : {"INSERT INTO t (a, b) VALUES (1, 2)", "UPDATE t SET a = 1 WHERE b = 2"}) {
    auto parsed = parse_sql(sql, Dialect::Keldorn);
    ASSERT_TRUE(parsed) << sql;
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(render((*parsed)[0]), sql);
  }
}

}  // namespace
}  // namespace keldorn::sql::parser
