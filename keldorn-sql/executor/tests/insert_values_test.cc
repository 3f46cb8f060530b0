// INSERT row building through SQL: column lists, DEFAULTs, generated columns, NOT
// NULL and CHECK, parameters, and the refusals that wait for other subsystems.
#include <gtest/gtest.h>

#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/executor/write/insert_scratch.h"

namespace keldorn::sql::testing {
namespace {

// One statement and what it must lead to. The setup runs without parameters and has to succeed; it
// must create t even when the statement names another table, because the rows of t are read
// afterwards.
struct ValuesCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  std::vector<Value> params;
  std::string error;              // "" when the statement succeeds
  std::vector<std::string> rows;  // the table "t" afterwards
};

// The parameter interface serves the TEST_P below. The TEST_F tests share this fixture for its
// database and connection but have no parameter, so they must not call GetParam.
class InsertValuesTest : public InsertTest, public ::testing::WithParamInterface<ValuesCase> {};

// Three nullable columns follow the key, so a column left out shows up as NULL: id 1 with a = 3
// reads "1|3|NULL|NULL".
const char* kPlain = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT)";

// Refused statements list no rows: the setups here only create tables, so anything found in t
// afterwards was left behind by the failed INSERT.
std::vector<ValuesCase> values_cases() {
  // Some results depend on the order of steps. With n defaulting to 4, the stored column d = n * 2
  // is 8, so defaults are in place before generated columns are computed. A 2.0 for an INTEGER
  // column is stored as 2, while 'abc' is refused. CHECK rejects an integer 0 but accepts NULL,
  // and a bare REAL 0.0 passes too. In the last case 5 IN (SELECT 5) holds, so CASE gives 7.
  return {
      {"ColumnListAndValueCountDiffer",
       {kPlain},
       "INSERT INTO t (a, b) VALUES (1)",
       {},
       "invalid value: expected 2 values, got 1",
       {}},
      {"ColumnNamedTwiceTakesLaterValue",
       {kPlain},
       "INSERT INTO t (id, a, a) VALUES (1, 2, 3)",
       {},
       "",
       {"1|3|NULL|NULL"}},
      {"ColumnNamesFoldCase",
       {kPlain},
       "INSERT INTO t (ID, A) VALUES (1, 2)",
       {},
       "",
       {"1|2|NULL|NULL"}},
      {"UnknownColumn",
       {kPlain},
       "INSERT INTO t (id, zz) VALUES (1, 2)",
       {},
       "column 'zz' not found",
       {}},
      {"UnknownTable",
       {kPlain},
       "INSERT INTO nowhere VALUES (1)",
       {},
       "table 'nowhere' not found",
       {}},
      {"NoColumnListFillsInOrder",
       {kPlain},
       "INSERT INTO t VALUES (1, 2, 3, 'x'), (2, 5, 6, 'y')",
       {},
       "",
       {"1|2|3|x", "2|5|6|y"}},
      {"ValuesCoercedToColumnType",
       {kPlain},
       "INSERT INTO t (id, a, c) VALUES (7, 2.0, 'five')",
       {},
       "",
       {"7|2|NULL|five"}},
      {"UnconvertibleValue",
       {kPlain},
       "INSERT INTO t (id, a) VALUES (1, 'abc')",
       {},
       "type mismatch: expected INTEGER, got TEXT",
       {}},
      {"Parameters",
       {kPlain},
       "INSERT INTO t (id, c) VALUES ($1, $2)",
       {Value::integer(4), Value::text("p")},
       "",
       {"4|NULL|NULL|p"}},
      {"PlaceholderZero",
       {kPlain},
       "INSERT INTO t (id) VALUES ($0)",
       {},
       "parse error: placeholder index must be >= 1",
       {}},
      {"ExpressionValues",
       {kPlain},
       "INSERT INTO t (id, a, c) VALUES (1 + 1, 3 * 4, 'a' || 'b')",
       {},
       "",
       {"2|12|NULL|ab"}},
      {"DefaultFillsUnlistedColumn",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 7, s TEXT DEFAULT 'd')"},
       "INSERT INTO t (id, s) VALUES (1, 'given')",
       {},
       "",
       {"1|7|given"}},
      {"NotNullDefaultYieldingNull",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL DEFAULT NULL)"},
       "INSERT INTO t (id) VALUES (1)",
       {},
       "NOT NULL constraint failed: n",
       {}},
      {"NotNullSupplied",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, nn INTEGER NOT NULL)"},
       "INSERT INTO t VALUES (1, NULL)",
       {},
       "NOT NULL constraint failed: nn",
       {}},
      {"StoredGeneratedFromSuppliedAndDefault",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 4, "
        "d INTEGER GENERATED ALWAYS AS (n * 2) STORED)"},
       "INSERT INTO t (id) VALUES (1)",
       {},
       "",
       {"1|4|8"}},
      {"VirtualGeneratedReadBack",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, "
        "v INTEGER GENERATED ALWAYS AS (n + 1) VIRTUAL)"},
       "INSERT INTO t (id, n) VALUES (1, 5)",
       {},
       "",
       {"1|5|6"}},
      {"NoColumnListWithGeneratedColumn",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, "
        "g INTEGER GENERATED ALWAYS AS (n + 1) STORED)"},
       "INSERT INTO t VALUES (1, 2, 3)",
       {},
       "cannot insert into generated column 'g'",
       {}},
      {"GeneratedColumnListed",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, "
        "g INTEGER GENERATED ALWAYS AS (n + 1) STORED)"},
       "INSERT INTO t (id, g) VALUES (1, 3)",
       {},
       "cannot insert into generated column 'g'",
       {}},
      {"CheckNullPasses",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER CHECK (v > 0))"},
       "INSERT INTO t VALUES (1, NULL)",
       {},
       "",
       {"1|NULL"}},
      {"CheckFailsWithColumnName",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER CHECK (v > 0))"},
       "INSERT INTO t VALUES (1, 0)",
       {},
       "CHECK constraint failed: v",
       {}},
      {"NamedCheckFailsWithItsName",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER CONSTRAINT positive CHECK (v > 0))"},
       "INSERT INTO t VALUES (1, -1)",
       {},
       "CHECK constraint failed: positive",
       {}},
      {"RealZeroPassesCheck",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, r REAL CHECK (r))"},
       "INSERT INTO t VALUES (1, 0.0)",
       {},
       "",
       {"1|0.0"}},
      {"IntegerZeroFailsCheck",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, r INTEGER CHECK (r))"},
       "INSERT INTO t VALUES (1, 0)",
       {},
       "CHECK constraint failed: r",
       {}},
      {"TableCheckReportsItsText",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, CHECK (a < b))"},
       "INSERT INTO t VALUES (1, 5, 2)",
       {},
       "CHECK constraint failed: a < b",
       {}},
      {"StrictRefusesLossyValue",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER) STRICT"},
       "INSERT INTO t VALUES (1, 'x')",
       {},
       "type mismatch: expected INTEGER, got TEXT",
       {}},
      {"InsertSelectRuns", {kPlain}, "INSERT INTO t (id) SELECT 1", {}, "", {"1|NULL|NULL|NULL"}},
      {"InsertSelectWidthMismatch",
       {kPlain},
       "INSERT INTO t (id, a, b) SELECT 1, 2",
       {},
       "invalid value: INSERT ... SELECT column count mismatch: expected 3, got 2",
       {}},
      {"SubqueryInValuesRunsOnce",
       {kPlain},
       "INSERT INTO t (id, a) VALUES ((SELECT 1), CASE WHEN 5 IN (SELECT 5) THEN 7 END)",
       {},
       "",
       {"1|7|NULL|NULL"}},
  };
}

TEST_P(InsertValuesTest, BuildsRowOrRefuses) {
  const ValuesCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  // An empty expected error stands for success, so one comparison serves both kinds of case.
  EXPECT_EQ(error_of(c.sql, c.params), c.error);
  // Checked after refusals as well, to show that a failed statement stored nothing.
  EXPECT_EQ(row_texts("t"), c.rows);
}

// The case name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InsertValuesTest, ::testing::ValuesIn(values_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(InsertValuesTest, DefaultIsEvaluatedForEveryRow) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, r INTEGER DEFAULT (random()))");
  // The four rows go into a single statement on purpose: a DEFAULT worked out once per statement
  // would give them the same number, which separate INSERTs would not reveal.
  EXPECT_EQ(run("INSERT INTO t (id) VALUES (1), (2), (3), (4)"), 4u);
  auto stored = rows("t");
  // Fatal, because the loop below reads stored[0].
  ASSERT_EQ(stored.size(), 4u);
  bool differ = false;
  // The first row is compared with itself and adds nothing; one difference among the other three
  // is enough. The test could fail by chance only if random() gave the same value four times.
  for (const Row& row : stored) differ |= !identical(row[1], stored[0][1]);
  EXPECT_TRUE(differ) << "one DEFAULT value shared by every row";
}

// The thread's row buffer after each INSERT: a row under the kept capacity leaves it
// allocated for the next one, so a run of such rows encodes without allocating; a
// larger row leaves it freed.
TEST_F(InsertValuesTest, RowBufferStaysForRowsUnderTheKeptCapacity) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT)");
  struct SizedRow {
    std::size_t text_bytes;
    bool kept;
  };
  // The order matters, since the buffer carries over from row to row. 1290 follows 1300 to reuse a
  // buffer that is already large enough, 3000 makes it be given up, and 60 shows that a small row
  // gets a kept buffer again after that.
  const SizedRow sized[] = {{40, true}, {1300, true}, {1290, true}, {3000, false}, {60, true}};
  std::int64_t id = 0;
  for (const SizedRow& r : sized) {
    ++id;
    run("INSERT INTO t (id, a, b) VALUES ($1, $2, 'x')",
        {Value::integer(id), Value::text(std::string(r.text_bytes, 'a'))});
    // Read on the thread that ran the INSERT and before another statement can change the buffer.
    const std::size_t capacity = thread_insert_scratch().scratch.bytes.capacity();
    if (r.kept) {
      // The encoded row holds the text and more, so a kept buffer must be larger than the text
      // alone. Together with the upper bound this places the limit above 1300 bytes.
      EXPECT_GT(capacity, r.text_bytes) << r.text_bytes;
      EXPECT_LT(capacity, kKeptInsertScratchBytes) << r.text_bytes;
    } else {
      // Capacity, not size, is compared: an emptied buffer could still hold its memory, and 0
      // shows that it was given back.
      EXPECT_EQ(capacity, 0u) << r.text_bytes;
    }
  }
  // Whatever became of the buffer, the five rows are stored, the 3000-byte one included.
  EXPECT_EQ(row_texts("t").size(), 5u);
}

// Texts converted into JSONB columns row after row, repeated and changing, in one
// column and across two: each row stores its own document, and a text that is not JSON
// still fails after a good one.
TEST_F(InsertValuesTest, JsonbTextsConvertPerRowWhetherRepeatedOrNot) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a JSONB, b JSONB)");
  struct JsonRow {
    std::string a;
    std::string b;
    std::string error;
  };
  // The rows run from the same text in both columns, through one column repeating while the other
  // changes, to broken texts. The fifth breaks column a; the sixth has a good a, seen before, and
  // breaks b, so a good conversion in one column must not hide the failure in the other.
  const JsonRow given[] = {
      {"{\"x\": 1}", "{\"x\": 1}", ""},
      {"{\"x\": 1}", "[2]", ""},
      {"{\"y\": 2, \"x\": 1}", "{\"y\": 2, \"x\": 1}", ""},
      {"null", "{\"x\": 1}", ""},
      {"{\"x\": 1", "null", "type mismatch: expected JSONB, got TEXT"},
      {"{\"x\": 1}", "{\"x\":", "type mismatch: expected JSONB, got TEXT"},
  };
  std::int64_t id = 0;
  for (const JsonRow& r : given) {
    // The id advances for refused rows too, so 5 and 6 are used up by the two failures and the
    // stored rows end at 4.
    ++id;
    const std::string error = error_of("INSERT INTO t (id, a, b) VALUES ($1, $2, $3)",
                                       {Value::integer(id), Value::text(r.a), Value::text(r.b)});
    EXPECT_EQ(error, r.error) << r.a << " / " << r.b;
  }
  // The text is stored as a document, not as typed: spaces go and keys are ordered, so {"y": 2,
  // "x": 1} reads back as {"x":1,"y":2}. The text null becomes a JSON null, shown in lower case,
  // and not an SQL NULL.
  EXPECT_EQ(row_texts("t"), (std::vector<std::string>{"1|{\"x\":1}|{\"x\":1}", "2|{\"x\":1}|[2]",
                                                      "3|{\"x\":1,\"y\":2}|{\"x\":1,\"y\":2}",
                                                      "4|null|{\"x\":1}"}));
}

}  // namespace
}  // namespace keldorn::sql::testing
