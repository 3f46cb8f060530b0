// Pairs of values on which key recipes have differed, run through every step that keys
// rows by value. The de-duplicating steps (DISTINCT, GROUP BY, UNION, INTERSECT,
// COUNT(DISTINCT)) find the pair one key or two alike; the equality steps (a join
// condition, IN over a subquery and over a list) find it equal exactly when it is one
// key holding no NULL and no NaN; and a correlated subquery's cache never hands one
// value's answer to another, so the subquery sees each outer value as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

struct KeyPairCase {
  std::string name;
  std::string column;  // the type of column v; none: a view holds the pair
  Value first;
  Value second;
  bool one_key;
  // SQL equality: one key holding no NULL and no NaN.
  bool equal;
};

void PrintTo(const KeyPairCase& c, std::ostream* os) {
  *os << c.name;
}

class CollatedKeyUsersTest : public InsertTest, public ::testing::WithParamInterface<KeyPairCase> {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    const KeyPairCase& c = GetParam();
    if (c.column.empty()) {
      // A typed column would convert one of the two, so a view keeps both kinds.
      run("CREATE VIEW t AS SELECT 1 AS id, 2 AS v UNION ALL SELECT 2, 2.0");
      return;
    }
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, v " + c.column + ")");
    run("INSERT INTO t VALUES (1, $1), (2, $2)", {c.first, c.second});
  }

  std::string answer(std::string_view sql, std::vector<Value> params = {}) {
    auto result = conn->execute(sql, params);
    if (!result) return result.error().message();
    const auto* rows = std::get_if<QueryResult>(&result->node);
    if (rows == nullptr) return "no rows";
    std::string out;
    for (const Row& row : rows->rows) out += (out.empty() ? "" : ";") + render_row(row);
    return out;
  }
};

TEST_P(CollatedKeyUsersTest, EveryKeyedStepAgrees) {
  const KeyPairCase& c = GetParam();
  const std::string keys = c.one_key ? "1" : "2";
  EXPECT_EQ(answer("SELECT COUNT(*) FROM (SELECT DISTINCT v FROM t) AS d"), keys) << "DISTINCT";
  EXPECT_EQ(answer("SELECT COUNT(*) FROM (SELECT v FROM t GROUP BY v) AS g"), keys) << "GROUP BY";
  EXPECT_EQ(answer("SELECT COUNT(*) FROM (SELECT v FROM t WHERE id = 1 UNION "
                   "SELECT v FROM t WHERE id = 2) AS u"),
            keys)
      << "UNION";
  EXPECT_EQ(answer("SELECT COUNT(*) FROM (SELECT v FROM t WHERE id = 1 INTERSECT "
                   "SELECT v FROM t WHERE id = 2) AS i"),
            c.one_key ? "1" : "0")
      << "INTERSECT";
  // COUNT(DISTINCT) leaves NULL out.
  const bool nulls = c.first.is_null();
  EXPECT_EQ(answer("SELECT COUNT(DISTINCT v) FROM t"), nulls ? "0" : keys) << "COUNT(DISTINCT)";

  const std::string equal = c.equal ? "1" : "0";
  EXPECT_EQ(answer("SELECT COUNT(*) FROM t AS a JOIN t AS b ON a.v = b.v "
                   "WHERE a.id = 1 AND b.id = 2"),
            equal)
      << "join";
  EXPECT_EQ(answer("SELECT COUNT(*) FROM t WHERE id = 2 AND v IN (SELECT v FROM t WHERE id = 1)"),
            equal)
      << "IN (SELECT)";
  // The NULL member makes a miss NULL, which COUNT passes by like FALSE.
  EXPECT_EQ(answer("SELECT COUNT(*) FROM t WHERE id = 2 AND v IN ($1, NULL)", {c.first}), equal)
      << "IN list";

  EXPECT_EQ(answer("SELECT a.v, (SELECT a.v) FROM t AS a ORDER BY a.id"),
            answer("SELECT v, v FROM t ORDER BY id"))
      << "subquery cache";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Pairs, CollatedKeyUsersTest,
    ::testing::Values(
        KeyPairCase{"IntegerAndEqualReal", "", Value::integer(2), Value::real(2.0), true, true},
        KeyPairCase{"SignedZeros", "REAL", Value::real(0.0), Value::real(-0.0), true, true},
        KeyPairCase{"NaNsAreOneKeyEqualToNothing", "REAL", Value::real(kNaN), Value::real(-kNaN),
                    true, false},
        KeyPairCase{"NullsAreOneKeyEqualToNothing", "REAL", Value::null(), Value::null(), true,
                    false},
        KeyPairCase{"DistinctReals", "REAL", Value::real(1.5), Value::real(2.5), false, false},
        KeyPairCase{"NocaseFolded", "TEXT COLLATE NOCASE", Value::text("a"), Value::text("A"), true,
                    true},
        KeyPairCase{"BinaryCaseKept", "TEXT", Value::text("a"), Value::text("A"), false, false},
        KeyPairCase{"RtrimTrailingSpaces", "TEXT COLLATE RTRIM", Value::text("x"),
                    Value::text("x  "), true, true},
        KeyPairCase{"RtrimLeadingSpacesKept", "TEXT COLLATE RTRIM", Value::text("x"),
                    Value::text(" x"), false, false},
        KeyPairCase{"IntervalByLength", "INTERVAL", Value::interval({1, 0, 0}),
                    Value::interval({0, 30, 0}), true, true}),
    [](const ::testing::TestParamInfo<KeyPairCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
