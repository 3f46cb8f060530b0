// `x = ANY($1)` over a bound array: a WHERE answers it through one hashed set of the
// elements when they are integers, and must give exactly the rows the element walk
// (the same test in the select list) and the IN list of the same values give, under
// NOT too, with NULLs, duplicates, an empty array, a NULL array and other kinds.
// Over the integer key the set names the only rows SELECT, UPDATE and DELETE read.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace any_array_set {

struct AnyCase {
  std::string name;
  std::string column;
  Value array;
  std::string matched;    // ids the WHERE keeps, ascending, "," between
  std::string unmatched;  // ids NOT (...) keeps
};

void PrintTo(const AnyCase& c, std::ostream* os) {
  *os << c.name;
}

Value ints(std::vector<std::int64_t> values) {
  std::vector<Value> elements;
  for (std::int64_t v : values) elements.push_back(Value::integer(v));
  return Value::array(std::move(elements));
}

constexpr const char* kSchema[] = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT)",
    "INSERT INTO t VALUES (1, 1, 1.0, '1'), (2, 2, 2.5, 'a'), (3, NULL, NULL, NULL), "
    "(4, -5, -5.0, 'A'), (5, 9223372036854775807, 0.5, '')",
};

class AnyArraySetTest : public InsertTest, public ::testing::WithParamInterface<AnyCase> {
 protected:
  // The ids of the rows the query gives, or its error.
  std::string ids(Connection& c, const std::string& sql, std::vector<Value> params) {
    auto result = c.execute(sql, params);
    if (!result) return result.error().message();
    const auto* rows = std::get_if<QueryResult>(&result->node);
    if (rows == nullptr) return "no rows";
    std::string out;
    for (const Row& row : rows->rows) out += (out.empty() ? "" : ",") + render_row(row);
    return out;
  }
};

TEST_P(AnyArraySetTest, WhereAgreesWithTheElementWalkAndTheInList) {
  const AnyCase& c = GetParam();
  for (const StatementHandlers* handlers :
       {&insert_test_handlers(), &interpreted_test_handlers()}) {
    const std::string way = handlers == &insert_test_handlers() ? "compiled" : "interpreted";
    SCOPED_TRACE(way);
    Fresh fresh = fresh_connection(*handlers, way + ".db", kSchema);
    ASSERT_NE(fresh.conn, nullptr);
    Connection& conn = *fresh.conn;
    const std::string test = c.column + " = ANY($1)";
    const std::vector<Value> param{c.array};
    const std::string where = ids(conn, "SELECT id FROM t WHERE " + test + " ORDER BY id", param);
    const std::string negated =
        ids(conn, "SELECT id FROM t WHERE NOT (" + test + ") ORDER BY id", param);
    EXPECT_EQ(where, c.matched);
    EXPECT_EQ(negated, c.unmatched);
    // The select list is never hashed: it walks the elements.
    EXPECT_EQ(ids(conn,
                  "SELECT id FROM (SELECT id, " + test +
                      " AS hit FROM t) AS w WHERE hit "
                      "ORDER BY id",
                  param),
              where);
    if (c.array.is_null() || c.array.tag() != ValueTag::Array || c.array.as_array().empty()) {
      continue;
    }
    std::string list;
    for (std::size_t n = 1; n <= c.array.as_array().size(); ++n) {
      list += (n == 1 ? "$" : ", $") + std::to_string(n);
    }
    const auto elements = c.array.as_array();
    const std::vector<Value> items(elements.begin(), elements.end());
    EXPECT_EQ(
        ids(conn, "SELECT id FROM t WHERE " + c.column + " IN (" + list + ") ORDER BY id", items),
        where);
    EXPECT_EQ(
        ids(conn, "SELECT id FROM t WHERE NOT (" + c.column + " IN (" + list + ")) ORDER BY id",
            items),
        negated);
  }
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Arrays, AnyArraySetTest,
    ::testing::Values(
        AnyCase{"IntegersWithDuplicates", "i", ints({2, 1, 2, 1}), "1,2", "4,5"},
        AnyCase{"AMissBesideANullIsNull", "i", Value::array({Value::integer(1), Value::null()}),
                "1", ""},
        AnyCase{"EmptyIsFalseEvenForANullNeedle", "i", Value::array({}), "", "1,2,3,4,5"},
        AnyCase{"OnlyNull", "i", Value::array({Value::null()}), "", ""},
        AnyCase{"NullArray", "i", Value::null(), "", ""},
        AnyCase{"IntegerExtremes", "i", ints({kMax, kMin, -5}), "4,5", "1,2"},
        AnyCase{"IntegersMeetReals", "r", ints({1, -5, 2}), "1,4", "2,5"},
        AnyCase{"IntegersMeetTexts", "s", ints({1, 0}), "", "1,2,4,5"},
        AnyCase{"RealsMeetIntegers", "i", Value::array({Value::real(1.0), Value::real(2.5)}), "1",
                "2,4,5"},
        AnyCase{
            "MixedKinds", "s",
            Value::array({Value::integer(1), Value::text("a"), Value::real(2.5), Value::null()}),
            "2", ""},
        AnyCase{"TextsKeepTheColumnsCase", "s", Value::array({Value::text("A"), Value::text("")}),
                "4,5", "1,2"},
        AnyCase{"KeyColumn", "id", ints({5, 3, 9, 3}), "3,5", "1,2,4"},
        AnyCase{"NotAnArray", "i", Value::integer(1), "type mismatch: expected ARRAY, got INTEGER",
                "type mismatch: expected ARRAY, got INTEGER"}),
    [](const ::testing::TestParamInfo<AnyCase>& info) { return info.param.name; });

// Over the key, the set's members are the only rows read: each statement touches
// exactly the listed rows that exist, a missing key reads nothing, and a WHERE with
// another conjunct still tests every row found.
TEST_F(InsertTest, AnyOverTheIntegerKeyReadsOnlyItsRows) {
  run("CREATE TABLE k (id INTEGER PRIMARY KEY, g INTEGER, v TEXT)");
  for (int id = 1; id <= 200; ++id) {
    run("INSERT INTO k VALUES ($1, $2, 'x')", {Value::integer(id), Value::integer(id % 2)});
  }
  const std::vector<Value> keys{ints({150, 7, 7, 400, 8, -1})};
  auto selected = conn->execute("SELECT id FROM k WHERE id = ANY($1) ORDER BY id", keys);
  ASSERT_TRUE(selected.has_value()) << selected.error().message();
  const auto& rows = std::get<QueryResult>(selected->node).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(render_row(rows[0]) + render_row(rows[1]) + render_row(rows[2]), "78150");
  EXPECT_EQ(run("UPDATE k SET v = 'y' WHERE id = ANY($1) AND g = 0", keys), 2u);
  EXPECT_EQ(run("DELETE FROM k WHERE g = $2 AND id = ANY($1)", {keys[0], Value::integer(1)}), 1u);
  EXPECT_EQ(run("DELETE FROM k WHERE id = ANY($1)", {ints({})}), 0u);
  auto left = row_texts("k");
  ASSERT_EQ(left.size(), 199u);
  EXPECT_EQ(left[6], "8|0|y");
  EXPECT_EQ(left[148], "150|0|y");
  EXPECT_EQ(left[5], "6|0|x");
  expect_indexes_consistent("k");
}

}  // namespace any_array_set
}  // namespace keldorn::sql::testing
