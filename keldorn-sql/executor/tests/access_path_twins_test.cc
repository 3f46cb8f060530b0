// Every access path the planner can choose answers as the walk of the whole table does.
// Each query is run twice: as written, where a bound on the column picks a key lookup
// or range, an index walk, an index-only count or the candidate rows of an UPDATE or
// DELETE, and with the column written `col + 0`, which no path can use. The values sit
// where a conversion between INTEGER and REAL rounds or overflows (around ±2^53 and
// ±2^63), beside -0.0, NaNs and the infinities; the constants are REAL, INTEGER, TEXT
// and NULL, as literals and as parameters.
// The filters of an ANN index are held to the same twin: each nearest-rows query over a
// table with the index answers as the exact top-k over a copy without it, for every
// equality and IN conjunct, literal or parameter, under an explicit COLLATE on either
// side, over rows stored before their filter columns and their vector column were added.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

const std::vector<std::string> kIntegers = {
    "0",
    "1",
    "-1",
    "9007199254740991",
    "9007199254740992",
    "9007199254740993",
    "9007199254740994",
    "9007199254740995",
    "-9007199254740992",
    "-9007199254740993",
    "-9007199254740994",
    "-9007199254740995",
    "9223372036854774784",
    "9223372036854774785",
    "9223372036854775295",
    "9223372036854775296",
    "9223372036854775806",
    "9223372036854775807",
    "-9223372036854774784",
    "CAST('-9223372036854775807' AS INTEGER)",
    "CAST('-9223372036854775808' AS INTEGER)",
};

const std::vector<std::string> kReals = {
    "0.0",
    "CAST('-0.0' AS REAL)",
    "1.5",
    "-1.5",
    "9007199254740992.0",
    "9007199254740994.0",
    "-9007199254740992.0",
    "-9007199254740994.0",
    "9223372036854774784.0",
    "9223372036854775808.0",
    "-9223372036854775808.0",
    "CAST('nan' AS REAL)",
    "CAST('-nan' AS REAL)",
    "CAST('inf' AS REAL)",
    "CAST('-inf' AS REAL)",
};

// Constants beyond the stored values: a half, a REAL that 2^53 + 1 rounds to, REALs past
// either end of the integers, texts and NULL.
const std::vector<std::string> kOtherConstants = {
    "2.5", "9007199254740993.0", "1e300", "-1e300", "'1'", "'abc'", "'9007199254740993'", "NULL",
};

const std::vector<std::string> kOperators = {"=", "<", ">", "<=", ">="};

std::vector<std::string> all_constants() {
  std::vector<std::string> out = kIntegers;
  out.insert(out.end(), kReals.begin(), kReals.end());
  out.insert(out.end(), kOtherConstants.begin(), kOtherConstants.end());
  return out;
}

// A compared column: how the table is named, the column as a bound sees it, and as no
// bound can see it. `guard` is a conjunct set before the comparison (an equality that
// pins the leading part of a composite index), or empty.
struct Column {
  const char* table;
  const char* name;
  const char* guard;
};

// t.id: the INTEGER key; t.a and t.r: INTEGER and REAL indexes; (s, a) and (s, r):
// composite indexes walked past an equality on s; k.x: a REAL key.
const std::vector<Column> kColumns = {
    {"t", "id", ""},
    {"t", "a", ""},
    {"t", "r", ""},
    {"t", "a", "s = 'g' AND "},
    {"t", "r", "s = 'g' AND "},
    {"k", "x", ""},
};

// Run with the compiled statements (true) and on the general executors alone (false).
class AccessPathTwinsTest : public InsertTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    if (!GetParam()) {
      auto opened = Connection::open(*db, interpreted_test_handlers());
      ASSERT_TRUE(opened.has_value()) << opened.error().message();
      conn = std::move(*opened);
    }
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, r REAL, s TEXT)");
    run("CREATE INDEX t_a ON t (a)");
    run("CREATE INDEX t_r ON t (r)");
    run("CREATE INDEX t_sa ON t (s, a)");
    run("CREATE INDEX t_sr ON t (s, r)");
    run("CREATE TABLE k (x REAL PRIMARY KEY, id INTEGER)");
    // Every integer is a key; a takes them in another order, r cycles through the reals.
    const std::size_t n = kIntegers.size();
    std::string rows;
    for (std::size_t j = 0; j < n; ++j) {
      rows += fmt::format("{}({}, {}, {}, '{}')", rows.empty() ? "" : ", ", kIntegers[j],
                          kIntegers[(j * 5 + 3) % n], kReals[j % kReals.size()],
                          j % 2 == 0 ? "g" : "h");
    }
    run("INSERT INTO t VALUES " + rows + ", (7, NULL, NULL, 'g')");
    // One zero only: the key holds both zeros as one value.
    std::string keys;
    for (std::size_t j = 0; j < kReals.size(); ++j) {
      if (kReals[j] == "0.0") continue;
      keys += fmt::format("{}({}, {})", keys.empty() ? "" : ", ", kReals[j], j);
    }
    run("INSERT INTO k VALUES " + keys);
  }

  // The statement's answer as one text: its rows (sorted unless `ordered`), its count of
  // affected rows, or its error.
  std::string answer(const std::string& sql, const std::vector<Value>& params, bool ordered) {
    auto result = conn->execute(sql, params);
    if (!result) return "error: " + result.error().message();
    if (const auto* n = std::get_if<ExecutionResult::RowsAffected>(&result->node)) {
      return fmt::format("{} rows", n->count);
    }
    const auto* q = std::get_if<QueryResult>(&result->node);
    if (q == nullptr) return "no rows";
    std::vector<std::string> rows;
    for (const Row& row : q->rows) rows.push_back(render_row(row));
    if (!ordered) std::sort(rows.begin(), rows.end());
    return fmt::format("[{}]", fmt::join(rows, ", "));
  }

  // A statement that changes rows, rolled back afterwards so every one sees the same rows.
  std::string rolled_back(const std::string& sql, const std::vector<Value>& params) {
    run("BEGIN");
    std::string out = answer(sql, params, false);
    run("ROLLBACK");
    return out;
  }

  // The value a constant's text gives, bound as a parameter.
  Value value_of(const std::string& constant) {
    auto result = conn->execute("SELECT " + constant, {});
    EXPECT_TRUE(result.has_value()) << constant;
    return std::get<QueryResult>(result->node).rows.at(0).at(0);
  }

  // Every shape of statement over one predicate, as written and as its twin.
  void expect_twins_agree(const Column& c, const std::string& test, const std::string& twin,
                          const std::vector<Value>& params = {}) {
    const std::string t = c.table;
    auto pair = [&](const std::string& shape, bool ordered, bool writes) {
      auto run_shape = [&](const std::string& predicate) {
        std::string sql = fmt::format(fmt::runtime(shape), t, std::string(c.guard) + predicate);
        return writes ? rolled_back(sql, params) : answer(sql, params, ordered);
      };
      std::string sql = fmt::format(fmt::runtime(shape), t, std::string(c.guard) + test);
      EXPECT_EQ(run_shape(test), run_shape(twin)) << sql;
    };
    pair("SELECT id FROM {} WHERE {}", false, false);
    pair("SELECT count(*) FROM {} WHERE {}", false, false);
    pair("SELECT id FROM {} WHERE {} ORDER BY id LIMIT 2", true, false);
    // A column outside the key, so a row keeps its place.
    if (t == "t") {
      pair("UPDATE {} SET s = s WHERE {}", false, true);
      pair("UPDATE {} SET s = s WHERE {} RETURNING id", false, true);
    } else {
      pair("UPDATE {} SET id = id WHERE {}", false, true);
      pair("UPDATE {} SET id = id WHERE {} RETURNING id", false, true);
    }
    pair("DELETE FROM {} WHERE {}", false, true);
    pair("DELETE FROM {} WHERE {} RETURNING id", false, true);
    if (std::string(c.name) == "a") {
      // The index gives the rows in column order: a top-k may stop early.
      pair("SELECT a FROM {} WHERE {} ORDER BY a LIMIT 3", true, false);
      pair("SELECT a FROM {} WHERE {} ORDER BY a DESC LIMIT 3", true, false);
    }
  }
};

TEST_P(AccessPathTwinsTest, ComparisonsWithEveryConstant) {
  for (const Column& c : kColumns) {
    for (const std::string& op : kOperators) {
      for (const std::string& constant : all_constants()) {
        expect_twins_agree(c, fmt::format("{} {} {}", c.name, op, constant),
                           fmt::format("{} + 0 {} {}", c.name, op, constant));
      }
    }
  }
}

TEST_P(AccessPathTwinsTest, MirroredComparisonsAndParameters) {
  for (const Column& c : kColumns) {
    for (const std::string& op : kOperators) {
      for (const std::string& constant : all_constants()) {
        expect_twins_agree(c, fmt::format("{} {} {}", constant, op, c.name),
                           fmt::format("{} {} {} + 0", constant, op, c.name));
        const std::vector<Value> params = {value_of(constant)};
        expect_twins_agree(c, fmt::format("{} {} $1", c.name, op),
                           fmt::format("{} + 0 {} $1", c.name, op), params);
      }
    }
  }
}

// Two bounds at once: BETWEEN, a range of two comparisons, and an IN list.
TEST_P(AccessPathTwinsTest, BetweenRangesAndLists) {
  std::vector<std::string> ends = kIntegers;
  ends.insert(ends.end(), kReals.begin(), kReals.end());
  ends.push_back("9007199254740993.0");
  for (const Column& c : kColumns) {
    for (std::size_t i = 0; i < ends.size(); ++i) {
      for (std::size_t j = i; j < ends.size(); j += 3) {
        const std::string& low = ends[i];
        const std::string& high = ends[j];
        expect_twins_agree(c, fmt::format("{} BETWEEN {} AND {}", c.name, low, high),
                           fmt::format("{} + 0 BETWEEN {} AND {}", c.name, low, high));
        expect_twins_agree(c, fmt::format("{0} > {1} AND {0} <= {2}", c.name, low, high),
                           fmt::format("{0} + 0 > {1} AND {0} + 0 <= {2}", c.name, low, high));
        expect_twins_agree(c, fmt::format("{} IN ({}, {})", c.name, low, high),
                           fmt::format("{} + 0 IN ({}, {})", c.name, low, high));
      }
    }
  }
}

// Texts the NOCASE, BINARY and RTRIM filter columns hold and are compared with: case
// and a trailing space apart.
const std::vector<std::string> kTexts = {"'abc'", "'ABC'", "'Abc'", "'abc '", "'x'"};

const std::vector<std::string> kCollations = {"", " COLLATE BINARY", " COLLATE NOCASE",
                                              " COLLATE RTRIM"};

// A table with an ANN index and its copy without one, whose exact top-k is the twin.
struct AnnTwins {
  const char* indexed;
  const char* exact;
};

// f: filtered by n, r, c (NOCASE), b (BINARY), d (RTRIM) and its integer key; its first
// rows are stored before n, c, b and d are added with DEFAULTs. fv: filtered by n; its first rows
// are stored before the vector column is added with a DEFAULT.
constexpr AnnTwins kFilterColumnsAdded{"f", "g"};
constexpr AnnTwins kVectorColumnAdded{"fv", "gv"};

class AnnFilterTwinsTest : public AccessPathTwinsTest {
 protected:
  void SetUp() override {
    AccessPathTwinsTest::SetUp();
    // Distinct distances from the origin, by id; id 3 has no vector.
    auto vector = [](std::size_t id) {
      return id == 3 ? std::string("NULL") : fmt::format("CAST('[{},0]' AS VECTOR(2))", id);
    };
    const std::size_t early = 4;
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (std::size_t id = 1; id <= early; ++id) {
      before.push_back(fmt::format("({}, {}, {})", id, kReals[id % kReals.size()], vector(id)));
    }
    for (std::size_t j = 0; j < kIntegers.size(); ++j) {
      const std::size_t id = early + 1 + j;
      after.push_back(fmt::format("({}, {}, {}, {}, {}, {}, {})", id, kReals[id % kReals.size()],
                                  vector(id), kIntegers[j], kTexts[j % kTexts.size()],
                                  kTexts[(j + 2) % kTexts.size()],
                                  kTexts[(j + 3) % kTexts.size()]));
    }
    for (const char* t : {kFilterColumnsAdded.indexed, kFilterColumnsAdded.exact}) {
      run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, r REAL, e VECTOR(2))", t));
      run(fmt::format("INSERT INTO {} VALUES {}", t, fmt::join(before, ", ")));
      run(fmt::format("ALTER TABLE {} ADD COLUMN n INTEGER DEFAULT 9007199254740993", t));
      run(fmt::format("ALTER TABLE {} ADD COLUMN c TEXT COLLATE NOCASE DEFAULT 'Abc'", t));
      run(fmt::format("ALTER TABLE {} ADD COLUMN b TEXT DEFAULT 'ABC'", t));
      run(fmt::format("ALTER TABLE {} ADD COLUMN d TEXT COLLATE RTRIM DEFAULT 'abc'", t));
      run(fmt::format("INSERT INTO {} VALUES {}", t, fmt::join(after, ", ")));
    }
    for (const char* t : {kVectorColumnAdded.indexed, kVectorColumnAdded.exact}) {
      run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, n INTEGER)", t));
      run(fmt::format("INSERT INTO {} VALUES (1, 9007199254740992), (2, 5), (3, 9007199254740993)",
                      t));
      run(fmt::format("ALTER TABLE {} ADD COLUMN e VECTOR(2) DEFAULT CAST('[2.5,0]' AS VECTOR(2))",
                      t));
      run(
          fmt::format("INSERT INTO {} VALUES (4, 5, CAST('[1,0]' AS VECTOR(2))), "
                      "(5, 9007199254740992, CAST('[3,0]' AS VECTOR(2))), (6, 5, NULL)",
                      t));
    }
    run("CREATE INDEX f_e ON f USING ann (e) WITH (metric = 'l2', filters = 'n,r,c,b,d,id')");
    run("CREATE INDEX fv_e ON fv USING ann (e) WITH (metric = 'l2', filters = 'n')");
  }

  // Nearest rows first under `predicate`, over the indexed table and over its twin.
  void expect_exact_twin(const std::string& predicate, const std::vector<Value>& params = {},
                         AnnTwins twins = kFilterColumnsAdded) {
    for (const char* window : {"LIMIT 40", "LIMIT 2", "NULLS LAST LIMIT 3 OFFSET 1"}) {
      auto sql = [&](const char* t) {
        return fmt::format(
            "SELECT id FROM {} WHERE {} ORDER BY e <-> CAST('[0,0]' AS VECTOR(2)) {}", t, predicate,
            window);
      };
      EXPECT_EQ(answer(sql(twins.indexed), params, true), answer(sql(twins.exact), params, true))
          << sql(twins.indexed);
    }
  }

  std::string explain_first_line(const std::string& sql) {
    auto result = conn->execute("EXPLAIN " + sql, {});
    if (!result) return "error: " + result.error().message();
    const auto& rows = std::get<QueryResult>(result->node).rows;
    return rows.empty() ? "no rows" : render_row(rows[0]);
  }
};

// The twins hold the index to something only while it serves the filters.
TEST_P(AnnFilterTwinsTest, TheIndexedTablesAnswerThroughTheIndex) {
  for (const char* t : {kFilterColumnsAdded.indexed, kVectorColumnAdded.indexed}) {
    const std::string line = explain_first_line(fmt::format(
        "SELECT id FROM {} WHERE n = 5 ORDER BY e <-> CAST('[0,0]' AS VECTOR(2)) LIMIT 5", t));
    EXPECT_NE(line.find("ANN TOP-K"), std::string::npos) << line;
  }
}

TEST_P(AnnFilterTwinsTest, NumericEqualitiesAndListsWithEveryConstant) {
  const std::vector<std::string> constants = all_constants();
  for (const char* column : {"n", "r", "id"}) {
    for (std::size_t i = 0; i < constants.size(); ++i) {
      const std::string& k = constants[i];
      expect_exact_twin(fmt::format("{} = {}", column, k));
      expect_exact_twin(fmt::format("{} = {}", k, column));
      expect_exact_twin(fmt::format("{} IN ({}, 1)", column, k));
      expect_exact_twin(
          fmt::format("{} IN ({}, {})", column, k, constants[(i + 7) % constants.size()]));
      const std::vector<Value> params = {value_of(k)};
      expect_exact_twin(fmt::format("{} = $1", column), params);
      expect_exact_twin(fmt::format("{} IN ($1, 0)", column), params);
      // A served conjunct beside a residual range, and beside another served one.
      expect_exact_twin(fmt::format("{} = {} AND id >= 2", column, k));
      expect_exact_twin(fmt::format("c = 'abc' AND {} = {}", column, k));
      expect_exact_twin(fmt::format("{} > {}", column, k));
    }
  }
  for (const std::string& k : constants) {
    expect_exact_twin(fmt::format("n = {}", k), {}, kVectorColumnAdded);
    expect_exact_twin(fmt::format("n IN ({}, 5)", k), {}, kVectorColumnAdded);
    expect_exact_twin("n = $1", {value_of(k)}, kVectorColumnAdded);
  }
}

TEST_P(AnnFilterTwinsTest, TextEqualitiesUnderEveryCollation) {
  for (const char* column : {"c", "b", "d"}) {
    for (const std::string& text : kTexts) {
      for (const std::string& collation : kCollations) {
        expect_exact_twin(fmt::format("{} = {}{}", column, text, collation));
        expect_exact_twin(fmt::format("{}{} = {}", column, collation, text));
        expect_exact_twin(fmt::format("{} IN ({}{}, 'x')", column, text, collation));
        expect_exact_twin(fmt::format("{} IN ('x', {}{})", column, text, collation));
        expect_exact_twin(fmt::format("n = 1 AND {} = {}{}", column, text, collation));
      }
      expect_exact_twin(fmt::format("{} = $1", column), {value_of(text)});
      expect_exact_twin(fmt::format("{} = $1 COLLATE BINARY", column), {value_of(text)});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, AnnFilterTwinsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compiled" : "Interpreted"; });

INSTANTIATE_TEST_SUITE_P(Handlers, AccessPathTwinsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compiled" : "Interpreted"; });

}  // namespace
}  // namespace keldorn::sql::testing
