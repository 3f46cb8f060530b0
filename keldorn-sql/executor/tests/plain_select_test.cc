// The plain route (rows straight from the walk into output rows) and exact index walks
// (the clause tested by the index bounds alone) against the general pipeline over the
// same indexed table, and against a twin table without secondary indexes, whose rows
// every clause filters one by one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/executor/select/select_distinct_columns.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {
namespace {

using Shown = std::vector<std::vector<std::string>>;

// Turns one cell into text that failure messages can show. Text is quoted, so the string 'NULL'
// stays apart from a NULL cell, and a negative zero keeps its sign. Kinds not listed share "?",
// which is enough here because the tables' columns hold integers, reals and text.
std::string show(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Null:
      return "NULL";
    case ValueTag::Integer:
      return std::to_string(v.as_integer());
    case ValueTag::Real:
      return fmt::format("{}", v.as_real());
    case ValueTag::Text:
      return fmt::format("'{}'", v.as_text());
    default:
      return "?";
  }
}

// One statement to run over both tables, with the name that becomes part of the test's name.
struct RouteCase {
  // A name containing "Empty" also tells the test that the statement may return no rows, so
  // renaming a case can change what is checked.
  const char* name;
  // "{}" stands for the table and its alias position.
  const char* sql;
  // Without ORDER BY an index walk and the twin's key walk may order rows apart.
  bool ordered = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the statement when a case fails,
// instead of the bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.sql;
}

// Holds two tables with the same columns and rows: f with secondary indexes, g without. Any
// statement can then be run over both and its answers compared. The TEST_F tests share this
// fixture but have no parameter, so they must not call GetParam().
class PlainSelectTest : public SelectTest, public ::testing::WithParamInterface<RouteCase> {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    // One column list serves both tables, so they can't drift apart. The generated column v is n *
    // 2 + 1: n = 4 gives 9, and a NULL n gives NULL.
    const char* columns =
        "(id INTEGER PRIMARY KEY, n INTEGER, t TEXT, nc TEXT COLLATE NOCASE, r REAL, "
        "c INTEGER DEFAULT 4, v INTEGER GENERATED ALWAYS AS (n * 2 + 1) VIRTUAL)";
    run(fmt::format("CREATE TABLE f {}", columns));
    run(fmt::format("CREATE TABLE g {}", columns));
    // Only f gets indexes. Two of them start with n, so a clause on n has a narrow and a wider
    // index to choose from, and n = 4 AND r > -1 can bound both columns of the wider one.
    run("CREATE INDEX f_n ON f (n)");
    run("CREATE INDEX f_nr ON f (n, r)");
    run("CREATE INDEX f_t ON f (t)");
    run("CREATE INDEX f_nc ON f (nc)");
    run("CREATE INDEX f_r ON f (r)");
    // The last entry marks a missing value and must reach the SQL without quotes; quoted, it would
    // be ordinary text. The others differ in case, so NOCASE equality has several spellings to
    // match.
    const char* names[] = {"b", "A", "a", "B", "c", "NULL"};
    std::string values;
    // The values come from the row number alone, so every run sees the same data. Row 1 is n = 37
    // % 11 = 4, t = 't053', nc = 'A', r = 4 - 4.5 = -0.5 and c = 1. Each ninth n and each eighth t
    // is NULL, and both columns repeat values further on.
    for (int i = 1; i <= 300; ++i) {
      std::string n = i % 9 == 0 ? "NULL" : std::to_string((i * 37) % 11);
      std::string t = i % 8 == 0 ? "NULL" : fmt::format("'t{:03}'", (i * 53) % 97);
      std::string nc =
          names[i % 6] == std::string("NULL") ? "NULL" : fmt::format("'{}'", names[i % 6]);
      // The formula gives halves from -4.5 to 3.5 and so never a zero; the next line adds the
      // zeros.
      std::string r = i % 5 == 0 ? "NULL" : fmt::format("{}", ((i * 13) % 9) - 4.5);
      // Runs after the NULL choice and overrides it: row 85 is a multiple of both 5 and 17 and
      // gets a zero. Odd rows take -0.0 and even ones 0.0, so in key order the negative zero of
      // row 17 comes before the positive one of row 34. DISTINCT over r depends on which is met
      // first.
      if (i % 17 == 0) r = i % 2 == 0 ? "0.0" : "-0.0";
      values += fmt::format("{}({}, {}, {}, {}, {}, {})", values.empty() ? "" : ", ", i, n, t, nc,
                            r, i % 3);
    }
    for (const char* table : {"f", "g"}) {
      // The same text goes into both tables, which is what makes g a valid reference for f.
      run(fmt::format("INSERT INTO {} (id, n, t, nc, r, c) VALUES {}", table, values));
      // These rows leave out nc, r and c, so c takes its default of 4. The loop above stores only
      // 0, 1 or 2 in c, so WHERE c = 4 finds exactly rows 301 and 302.
      run(fmt::format("INSERT INTO {} (id, n, t) VALUES (301, 2, 'z'), (302, NULL, 'Z')", table));
    }
  }

  // Renders the rows for comparison. With ordered false they are sorted as text, which drops their
  // order but keeps duplicates, so a row returned twice still shows up as a difference.
  static Shown shown(const QueryResult& result, bool ordered) {
    Shown out;
    for (const Row& row : result.rows) {
      std::vector<std::string> cells;
      for (const Value& v : row) cells.push_back(show(v));
      out.push_back(std::move(cells));
    }
    if (!ordered) std::sort(out.begin(), out.end());
    return out;
  }
};

// Runs each statement three ways: over f with the route the executor picks, over f with the
// general pipeline forced, and over g with the general pipeline forced. The first pair checks the
// route, the second the use of the indexes.
TEST_P(PlainSelectTest, GivesTheGeneralPathsAndTheTwinsRows) {
  const RouteCase& c = GetParam();
  const std::string indexed = fmt::format(fmt::runtime(c.sql), "f");
  QueryResult chosen = select_with(indexed, StrategyChoice::Chosen);
  QueryResult general = select_with(indexed, StrategyChoice::GeneralOnly);
  QueryResult twin =
      select_with(fmt::format(fmt::runtime(c.sql), "g"), StrategyChoice::GeneralOnly);
  EXPECT_EQ(chosen.columns, general.columns);
  // Compared in order even for cases marked unordered: both runs read the same indexed table, so
  // the chosen route has to return rows in the general pipeline's order too.
  EXPECT_EQ(shown(chosen, true), shown(general, true));
  // The expectations above do not stop the test, so both loops stop at the shorter side and stay
  // in range when the row or column counts differ.
  for (std::size_t i = 0; i < chosen.rows.size() && i < general.rows.size(); ++i) {
    for (std::size_t j = 0; j < chosen.rows[i].size() && j < general.rows[i].size(); ++j) {
      // Compares the values themselves, since the rendered text does not state the kind of a
      // number.
      EXPECT_TRUE(identical(chosen.rows[i][j], general.rows[i][j])) << "row " << i;
    }
  }
  EXPECT_EQ(shown(chosen, c.ordered), shown(twin, c.ordered));
  // Guards against a case that passes because nothing matched: an empty answer is accepted only
  // for names containing "Empty", such as KeyLookupEmpty and LimitZeroEmpty.
  EXPECT_FALSE(twin.rows.empty() && std::string(c.name).find("Empty") == std::string::npos)
      << "the case should reach rows";
}

// The last argument of a case is false where the index order may differ from key order and no
// ORDER BY settles it. The bounds are chosen for their edges: n > 2.5 AND n <= 6.0 must admit the
// integers 3 to 6, n < 3 must leave out NULLs although they sit in the index, and r >= 0 must take
// both zeros. Case names have to be unique and made of letters and digits, as GoogleTest builds
// test names from them.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PlainSelectTest,
    ::testing::Values(
        RouteCase{"KeyRange", "SELECT id, n, t, r FROM {} WHERE id >= 40 AND id < 140"},
        RouteCase{"KeyRangeReversedColumns", "SELECT r, id, t FROM {} WHERE id > 250"},
        RouteCase{"KeyRangeRepeatedColumn", "SELECT n, n, id FROM {} WHERE id <= 12"},
        RouteCase{"KeyRangeWithFilter", "SELECT id, n FROM {} WHERE id > 100 AND n = 3"},
        RouteCase{"KeyLookup", "SELECT * FROM {} WHERE id = 77"},
        RouteCase{"KeyLookupEmpty", "SELECT * FROM {} WHERE id = 7000"},
        RouteCase{"WholeRowsVirtualAndDefaults", "SELECT * FROM {} WHERE id BETWEEN 290 AND 302"},
        RouteCase{"VirtualOnly", "SELECT v FROM {} WHERE id < 30"},
        RouteCase{"VirtualInTheFilter", "SELECT id, n FROM {} WHERE v > 9 AND id < 60"},
        RouteCase{"NocaseFilterOnKeyRange", "SELECT id, nc FROM {} WHERE nc = 'a' AND id > 200"},
        RouteCase{"TopKUnderIndexRange", "SELECT id, t FROM {} WHERE n > 1 ORDER BY t LIMIT 12"},
        RouteCase{"TopKUnderNarrowIndex", "SELECT id FROM {} WHERE n = 7 ORDER BY r DESC LIMIT 3"},
        RouteCase{"TopKUnderFilter", "SELECT id FROM {} WHERE t LIKE 't01%' ORDER BY nc LIMIT 6"},
        RouteCase{"AliasQualified", "SELECT x.id, x.t FROM {} x WHERE x.id < 9"},
        RouteCase{"FullScanNoWhere", "SELECT id, c FROM {}"},
        RouteCase{"FullScanFilter", "SELECT id, t FROM {} WHERE t LIKE 't0%'"},
        RouteCase{"LimitOffset", "SELECT id FROM {} WHERE id > 20 LIMIT 7 OFFSET 3"},
        RouteCase{"LimitZeroEmpty", "SELECT id FROM {} LIMIT 0"},
        RouteCase{"OrderByKeyLimit", "SELECT id, n FROM {} WHERE id > 150 ORDER BY id LIMIT 5"},
        RouteCase{"OrderByKeyKeyset", "SELECT id FROM {} WHERE id > 290 ORDER BY id LIMIT 100"},
        RouteCase{"IndexRange", "SELECT id, n, t FROM {} WHERE n >= 3 AND n < 7", false},
        RouteCase{"IndexUpperBoundSkipsNulls", "SELECT id, n FROM {} WHERE n < 3", false},
        RouteCase{"IndexRealBounds", "SELECT id FROM {} WHERE n > 2.5 AND n <= 6.0", false},
        RouteCase{"IndexEquality", "SELECT id, t FROM {} WHERE n = 4", false},
        RouteCase{"IndexEqualityThenRange", "SELECT id, r FROM {} WHERE n = 4 AND r > -1", false},
        RouteCase{"IndexWithFilter", "SELECT id FROM {} WHERE n = 3 AND id > 100", false},
        RouteCase{"IndexRealRangeAcrossZero", "SELECT id, r FROM {} WHERE r >= 0 AND r < 2", false},
        RouteCase{"IndexRealBelowZero", "SELECT id, r FROM {} WHERE r < 0.0", false},
        RouteCase{"IndexTextRange", "SELECT id, t FROM {} WHERE t > 't020' AND t <= 't050'", false},
        RouteCase{"IndexNocaseRange", "SELECT id, nc FROM {} WHERE nc >= 'b'", false},
        RouteCase{"IndexNocaseEquality", "SELECT id, nc FROM {} WHERE nc = 'A'", false},
        RouteCase{"IndexRangeLimit", "SELECT id, n FROM {} WHERE n > 5 ORDER BY id LIMIT 4"},
        RouteCase{"DefaultColumnFilter", "SELECT id FROM {} WHERE c = 4", false},
        RouteCase{"DistinctRowColumn", "SELECT DISTINCT n FROM {}"},
        RouteCase{"DistinctNocaseFirstSpellingKept", "SELECT DISTINCT nc FROM {}"},
        RouteCase{"DistinctSignedZeroFirstKept", "SELECT DISTINCT r AS real_value FROM {}"},
        RouteCase{"DistinctDefaultOverShortRows", "SELECT DISTINCT c, nc FROM {}"},
        RouteCase{"DistinctKeyAndRowQualified", "SELECT DISTINCT x.c, x.id FROM {} x"},
        RouteCase{"DistinctLimitOffset", "SELECT DISTINCT t FROM {} LIMIT 4 OFFSET 3"},
        RouteCase{"DistinctNegativeOffset", "SELECT DISTINCT n FROM {} LIMIT 3 OFFSET -5"},
        RouteCase{"DistinctVirtual", "SELECT DISTINCT v FROM {}"},
        RouteCase{"DistinctExpression", "SELECT DISTINCT n + 1 FROM {}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside BEGIN the routes read the write transaction and see its own rows.
TEST_F(PlainSelectTest, WriteTransactionRoutesSeeTheirOwnRows) {
  // From here to the ROLLBACK the changes are uncommitted, so an answer read from a committed
  // snapshot would lack row 400 and still hold row 40.
  run("BEGIN");
  for (const char* table : {"f", "g"}) {
    run(fmt::format("INSERT INTO {} (id, n, t, nc, r) VALUES (400, 5, 'a400', 'q', 1.5)", table));
    run(fmt::format("DELETE FROM {} WHERE id = 40", table));
  }
  // The two answers are compared in order, so rows that tie in ORDER BY t must also come out
  // alike: t repeats every 97 ids, as in rows 1 and 98, which both hold 't053'.
  for (const char* sql : {
           "SELECT id, n, t FROM {} WHERE id >= 35 AND id < 45",
           "SELECT id FROM {} WHERE id > 390",
           "SELECT id, t FROM {} WHERE n >= 5 AND n < 6 ORDER BY id LIMIT 100",
           "SELECT id, t FROM {} WHERE n = 5 AND r > 1 ORDER BY id",
           "SELECT id, t FROM {} WHERE n > 1 ORDER BY t LIMIT 7",
           "SELECT id FROM {} WHERE r > -3 ORDER BY nc DESC LIMIT 9 OFFSET 2",
       }) {
    std::vector<std::vector<std::string>> indexed = rows_of(fmt::format(fmt::runtime(sql), "f"));
    std::vector<std::vector<std::string>> twin = rows_of(fmt::format(fmt::runtime(sql), "g"));
    EXPECT_EQ(indexed, twin) << sql;
    EXPECT_FALSE(indexed.empty()) << sql;
  }
  // Two equal answers could both lack the new row, so this one is spelled out: only row 400 has an
  // id above 399.
  EXPECT_EQ(rows_of("SELECT t FROM f WHERE n = 5 AND r > 1 AND id > 399"),
            (std::vector<std::vector<std::string>>{{"a400"}}));
  run("ROLLBACK");
}

// The DISTINCT column walk answers only a DISTINCT over stored columns of the table on
// a read snapshot; everything else is left to the general pipeline.
TEST_F(PlainSelectTest, DistinctColumnWalkTakesOnlyPlainColumnsOnASnapshot) {
  struct TakeCase {
    const char* sql;
    bool taken;
  };
  const TableSchema* table = get_table_ci(conn->catalog(), "f");
  ASSERT_NE(table, nullptr);
  for (const TakeCase& c : {
           TakeCase{"SELECT DISTINCT n, id FROM f", true},
           TakeCase{"SELECT DISTINCT f.c FROM f LIMIT 2", true},
           TakeCase{"SELECT n FROM f", false},
           TakeCase{"SELECT DISTINCT * FROM f", false},
           TakeCase{"SELECT DISTINCT n + 1 FROM f", false},
           TakeCase{"SELECT DISTINCT v FROM f", false},
           TakeCase{"SELECT DISTINCT n FROM f WHERE id > 3", false},
           TakeCase{"SELECT DISTINCT n FROM f ORDER BY n", false},
           TakeCase{"SELECT DISTINCT n FROM f GROUP BY n", false},
       }) {
    auto parsed = parse_statement(c.sql, false);
    ASSERT_TRUE(parsed.has_value()) << c.sql << ": " << parsed.error().message();
    // The reference points into parsed, which must outlive it. std::get throws if the body is
    // anything but a plain SELECT.
    const auto& stmt = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
    txn::ReadTxn snapshot = db->begin_read();
    // The result has two layers: an error if the walk failed, otherwise an optional that is empty
    // when the walk declines the statement.
    auto answered = select_distinct_columns(TableReader(snapshot, nullptr), stmt, *table);
    ASSERT_TRUE(answered.has_value()) << c.sql << ": " << answered.error().message();
    EXPECT_EQ(answered->has_value(), c.taken) << c.sql;
    if (!c.taken) continue;
    // Reads the same snapshot as the walk, so a difference can't come from the data.
    auto general = execute_select(TableReader(snapshot, nullptr), conn->catalog(), stmt, CteScope{},
                                  StrategyChoice::GeneralOnly);
    ASSERT_TRUE(general.has_value()) << c.sql;
    EXPECT_EQ((*answered)->columns, general->columns) << c.sql;
    // Order counts here: with LIMIT 2, the first values met decide which ones are returned.
    EXPECT_EQ(shown(**answered, true), shown(*general, true)) << c.sql;
  }
  auto parsed = parse_statement("SELECT DISTINCT n FROM f", false);
  ASSERT_TRUE(parsed.has_value());
  const auto& stmt = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
  auto write = db->begin_write();
  ASSERT_TRUE(write.has_value());
  // The statement is a plain DISTINCT column, but the reader now stands on a write transaction, so
  // the walk must decline with an empty optional and no error.
  auto inside = select_distinct_columns(TableReader(*write, nullptr), stmt, *table);
  ASSERT_TRUE(inside.has_value());
  EXPECT_FALSE(inside->has_value());
}

// A stored row that does not decode stops the walk with its error, as the general
// pipeline reports one.
TEST_F(PlainSelectTest, DistinctColumnWalkReportsARowThatDoesNotDecode) {
  auto write = db->begin_write();
  ASSERT_TRUE(write.has_value());
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff};
  // Writes the bytes straight into the table's storage, past the SQL layer that would encode a
  // proper row. Key 500 is free, as the seeded ids end at 302, and g has no secondary index that
  // would need an entry for it.
  ASSERT_TRUE(
      txn::table_insert(*write, "g", scan_testing::key_of({Value::integer(500)}), garbage, true));
  // Committed first, because the read snapshot below sees only committed rows.
  ASSERT_TRUE(txn::commit(std::move(*write)).has_value());
  auto parsed = parse_statement("SELECT DISTINCT n FROM g", false);
  ASSERT_TRUE(parsed.has_value());
  const auto& stmt = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
  const TableSchema* table = get_table_ci(conn->catalog(), "g");
  ASSERT_NE(table, nullptr);
  txn::ReadTxn snapshot = db->begin_read();
  auto answered = select_distinct_columns(TableReader(snapshot, nullptr), stmt, *table);
  // This must be an error. A declined statement would be a value holding an empty optional and
  // would fail here.
  ASSERT_FALSE(answered.has_value());
  // The WHERE keeps the statement off the column walk, so this shows that the general pipeline
  // fails on the row as well.
  EXPECT_FALSE(error_of("SELECT DISTINCT n FROM g WHERE TRUE").empty());
  EXPECT_EQ(error_of("SELECT DISTINCT n FROM g"), answered.error().message());
}

// Statements the plain route must leave to the general pipeline give its errors.
TEST_F(PlainSelectTest, LeavesErrorsToTheGeneralPipeline) {
  // An empty error means that any message will do, as long as both runs give the same one.
  struct ErrorCase {
    const char* sql;
    const char* error;
  };
  for (const ErrorCase& c : {
           ErrorCase{"SELECT nosuch FROM f WHERE id = 1", "column 'nosuch' not found"},
           ErrorCase{"SELECT id FROM f WHERE id < 3 LIMIT 2 OFFSET 'b'", ""},
           ErrorCase{"SELECT id FROM f WHERE id < 3 LIMIT 'a'",
                     "type mismatch: expected INTEGER, got TEXT"},
       }) {
    // This run goes through the connection with its usual choice of route; the one below forces
    // the general pipeline, and the two messages must match.
    std::string general = error_of(c.sql);
    EXPECT_FALSE(general.empty()) << c.sql;
    if (*c.error != '\0') {
      EXPECT_EQ(general, c.error) << c.sql;
    }
    auto parsed = parse_statement(c.sql, false);
    ASSERT_TRUE(parsed.has_value()) << c.sql << ": " << parsed.error().message();
    const auto& stmt = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
    txn::ReadTxn snapshot = db->begin_read();
    auto forced = execute_select(TableReader(snapshot, nullptr), conn->catalog(), stmt, CteScope{},
                                 StrategyChoice::GeneralOnly);
    ASSERT_FALSE(forced.has_value()) << c.sql;
    EXPECT_EQ(forced.error().message(), general) << c.sql;
  }
}

}  // namespace
}  // namespace keldorn::sql::testing
