// A statement that changes rows in place marks its table changed and drops the
// table's lowest appended key, also when an earlier statement of the transaction
// marked the table but kept that key (TRUNCATE does): a commit must not record the
// rows as appended above it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

struct MarkCase {
  const char* name;
  std::vector<const char*> before;  // inside BEGIN, ahead of the statement
  bool floor_before;                // the lowest appended key is kept before it
  const char* statement;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
  *os << c.name;
}

class RewriteMarks : public InsertTest, public ::testing::WithParamInterface<MarkCase> {
 protected:
  bool marked() {
    auto set = conn->catalog().ann_marked_tables.shared();
    return set && (*set)->contains("t");
  }
  bool has_floor() {
    auto floors = conn->catalog().ann_write_counts.shared();
    return floors && (*floors)->contains("t");
  }
};

TEST_P(RewriteMarks, TheTableIsMarkedWithoutAnAppendFloor) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
  run("BEGIN");
  for (const char* sql : GetParam().before) run(sql);
  EXPECT_EQ(has_floor(), GetParam().floor_before);
  run(GetParam().statement);
  EXPECT_TRUE(marked());
  EXPECT_FALSE(has_floor());
  run("ROLLBACK");
}

INSTANTIATE_TEST_SUITE_P(
    Statements, RewriteMarks,
    ::testing::Values(
        MarkCase{"UpdateAfterTruncate",
                 {"INSERT INTO t VALUES (5, 1)", "TRUNCATE t", "INSERT INTO t VALUES (6, 1)"},
                 true,
                 "UPDATE t SET v = 2"},
        MarkCase{"CounterUpsertAfterTruncate",
                 {"INSERT INTO t VALUES (5, 1)", "TRUNCATE t", "INSERT INTO t VALUES (6, 1)"},
                 true,
                 "INSERT INTO t VALUES (6, 0) ON CONFLICT (id) DO UPDATE SET v = v + 1"},
        MarkCase{"UpdateByKeyAfterTruncate",
                 {"INSERT INTO t VALUES (5, 1)", "TRUNCATE t", "INSERT INTO t VALUES (6, 1)"},
                 true,
                 "UPDATE t SET v = v + 1 WHERE id = 6"},
        MarkCase{"SecondUpdate",
                 {"INSERT INTO t VALUES (6, 1)", "UPDATE t SET v = 3"},
                 false,
                 "UPDATE t SET v = 4 WHERE id = 6"},
        MarkCase{"UpdateAfterAppend", {"INSERT INTO t VALUES (6, 1)"}, true, "UPDATE t SET v = 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A table without one INTEGER key keeps no lowest appended key: rows inserted into it
// count as a rewrite, an INSERT of no row as nothing.
TEST_F(RewriteMarks, RowsIntoATableWithoutOneIntegerKeyMarkIt) {
  run("CREATE TABLE t (id TEXT PRIMARY KEY, v INTEGER)");
  run("BEGIN");
  EXPECT_EQ(run("INSERT INTO t SELECT * FROM t"), 0u);
  EXPECT_FALSE(marked());
  run("INSERT INTO t VALUES ('a', 1)");
  EXPECT_TRUE(marked());
  EXPECT_FALSE(has_floor());
  run("ROLLBACK");
}

}  // namespace
}  // namespace keldorn::sql::testing
