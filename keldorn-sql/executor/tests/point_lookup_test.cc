// The compiled point lookup of a SELECT by its whole primary key against the same
// statement run by the general executor: equal column names, values (with their kinds)
// and errors, in autocommit, from the result cache, and inside BEGIN after a write of
// the transaction's own; and which statement shapes get the lookup at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "keldorn-sql/connection/query_each.h"
#include "keldorn-sql/executor/dml/compiled_select.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-txn/read_budget.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace point_lookup_test {

// Run in order on each new database. The keys cover negative, zero and smallest integers, reals,
// text, NOCASE text and keys of two and three columns, with 'k1' a prefix of 'k10'. Table t ends
// up with seven rows, a count one test relies on. Ids 7 and 8 must stay free: kOwnWrite inserts
// the first, and the poisoned transaction tries the second.
constexpr const char* kSchema[] = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, m INTEGER, s TEXT)",
    "INSERT INTO t VALUES (1, 1, NULL, 'a'), (2, 2, 20, 'b'), (3, 3, 30, NULL)",
    "INSERT INTO t VALUES (-300, 4, 40, 'neg'), (0, 5, 50, 'zero'), "
    "(-9223372036854775808, 6, 60, 'min')",
    "INSERT INTO t VALUES (5, 8, 80, 'a text longer than a value holds inline')",
    "CREATE TABLE r (k REAL PRIMARY KEY, v TEXT)",
    "INSERT INTO r VALUES (1.5, 'x'), (2.0, 'y'), (-3.0, 'z')",
    "CREATE TABLE x (k TEXT PRIMARY KEY, v INTEGER)",
    "INSERT INTO x VALUES ('a', 1), ('B', 2)",
    "CREATE TABLE nc (k TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER)",
    "INSERT INTO nc VALUES ('a', 1)",
    "CREATE TABLE g (id INTEGER PRIMARY KEY, a INTEGER, "
    "d INTEGER GENERATED ALWAYS AS (a * 3 + 1) VIRTUAL)",
    "INSERT INTO g (id, a) VALUES (1, 2), (2, -5)",
    "CREATE TABLE c (a INTEGER, b INTEGER, v TEXT, PRIMARY KEY (a, b))",
    "INSERT INTO c VALUES (1, 1, 'p'), (1, 2, 'q')",
    "CREATE TABLE ck (r INTEGER, kind TEXT, key TEXT, v TEXT, PRIMARY KEY (r, kind, key))",
    "INSERT INTO ck VALUES (1, 'fact', 'k1', 'one'), (1, 'fact', 'k2', 'two'), "
    "(2, 'fact', 'k1', 'three'), (1, 'note', 'k1', 'four'), (1, 'fact', 'k10', 'ten')",
    "CREATE TABLE cr (a INTEGER, k REAL, v TEXT, PRIMARY KEY (a, k))",
    "INSERT INTO cr VALUES (1, 2.0, 'two'), (1, 2.5, 'half')",
    "CREATE TABLE cn (a INTEGER, k TEXT COLLATE NOCASE, v INTEGER, PRIMARY KEY (a, k))",
    "INSERT INTO cn VALUES (1, 'a', 1)",
    "CREATE TABLE j (id INTEGER PRIMARY KEY, doc JSONB, js JSON, at TIMESTAMP, n INTEGER)",
    "INSERT INTO j VALUES (1, '{\"b\": [1, 2.50], \"a\": \"x\"}', '{ \"b\" : 1 }', "
    "'2024-01-02 03:04:05', 7), (2, NULL, NULL, NULL, NULL)",
};

// Written inside BEGIN before the statement: the lookup must see it.
constexpr const char* kOwnWrite = "INSERT INTO t VALUES (7, 7, 70, 'own')";

using PointCase = StatementCase;

// The error, or the column names and each value with its kind.
std::string rendered(const SqlResult<ExecutionResult>& result) {
  // Errors become text like any answer, so a case where both sides fail passes only if the
  // messages agree.
  if (!result) return "error: " + result.error().message();
  const auto* query = std::get_if<QueryResult>(&result->node);
  if (query == nullptr) return "not a query";
  std::string out;
  for (const std::string& column : query->columns) out += column + ",";
  out += " =";
  for (const Row& row : query->rows) {
    // The kind of each value follows the row, so an integer 2 and a real 2.0 differ even if they
    // print alike.
    out += " [" + render_row(row) + " kinds";
    for (const Value& v : row) out += " " + std::to_string(static_cast<int>(v.tag()));
    out += "]";
  }
  return out;
}

// Runs one statement on a database of its own and records what it answered at four moments, so
// that two sets of handlers can be compared string by string.
class PointLookupEquivalence : public InsertTest, public ::testing::WithParamInterface<PointCase> {
 protected:
  // Autocommit twice (the second may come from the result cache), then inside BEGIN
  // after a write of its own, twice.
  std::vector<std::string> run_on(const StatementHandlers& handlers, std::string file) {
    // Each set of handlers gets its own file and connection, so neither run can see data or cached
    // results of the other.
    Fresh fresh = fresh_connection(handlers, file, kSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    const PointCase& p = GetParam();
    std::vector<std::string> out;
    for (int i = 0; i < 2; ++i) out.push_back(rendered(c.execute(p.sql, p.params)));
    EXPECT_TRUE(c.execute("BEGIN", {}).has_value());
    // Written before the transaction's first read, so both reads below must include it. For
    // OwnWriteInsideBegin (id 7) the first two answers have no row and the last two have the row
    // with 'own'.
    EXPECT_TRUE(c.execute(kOwnWrite, {}).has_value());
    for (int i = 0; i < 2; ++i) out.push_back(rendered(c.execute(p.sql, p.params)));
    EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
    return out;
  }
};

// Expects nothing about the answers themselves, only that the compiled and interpreted connections
// agree on all four. New cases therefore need no expected output, and the general executor sets
// the standard.
TEST_P(PointLookupEquivalence, SameNamesValuesAndErrorsAsTheGeneralPath) {
  std::vector<std::string> compiled = run_on(insert_test_handlers(), "compiled.db");
  std::vector<std::string> interpreted = run_on(interpreted_test_handlers(), "interpreted.db");
  EXPECT_EQ(compiled, interpreted);
}

// Keeps the parameter lists below short. A local variable named i would hide it, so the test body
// that calls it names its loop variables otherwise.
Value i(std::int64_t v) {
  return Value::integer(v);
}

// Many cases give a key that does not fit the column: 2.0, 2.5 or text '2' for an INTEGER, NULL,
// 1e19 (above the largest 64-bit integer, about 9.2e18) and text of 3000 characters. Others probe
// near misses, such as -3 beside the stored -300, or 'k' beside 'k1'. Shapes that get no lookup,
// such as COUNT(*) or LIMIT 0, are here too, since they must still answer as the general executor
// does.
INSTANTIATE_TEST_SUITE_P(
    Statements, PointLookupEquivalence,
    ::testing::Values(
        PointCase{"Present", "SELECT id, n, m, s FROM t WHERE id = $1", {i(2)}},
        PointCase{"NullCells", "SELECT m, s FROM t WHERE id = $1", {i(1)}},
        PointCase{"Absent", "SELECT id, n FROM t WHERE id = $1", {i(99)}},
        PointCase{"OwnWriteInsideBegin", "SELECT * FROM t WHERE id = $1", {i(7)}},
        PointCase{"Wildcard", "SELECT * FROM t WHERE id = $1", {i(3)}},
        PointCase{"RepeatedAndReordered", "SELECT s, id, s FROM t WHERE id = $1", {i(2)}},
        PointCase{"AliasesAndCase", "SELECT ID AS k, T.n FROM t WHERE T.Id = $1", {i(2)}},
        PointCase{"TableAlias", "SELECT q.s FROM t AS q WHERE q.id = $1", {i(2)}},
        PointCase{"OtherQualifier", "SELECT z.s FROM t WHERE id = $1", {i(2)}},
        PointCase{"KeyOnTheRight", "SELECT s FROM t WHERE $1 = id", {i(2)}},
        PointCase{"Literal", "SELECT s FROM t WHERE id = 3", {}},
        PointCase{"RealParameter", "SELECT s FROM t WHERE id = $1", {Value::real(2.0)}},
        PointCase{"FractionalParameter", "SELECT s FROM t WHERE id = $1", {Value::real(2.5)}},
        PointCase{"TextParameter", "SELECT s FROM t WHERE id = $1", {Value::text("2")}},
        PointCase{"NullParameter", "SELECT s FROM t WHERE id = $1", {Value::null()}},
        PointCase{"LargestInteger",
                  "SELECT s FROM t WHERE id = $1",
                  {i(std::numeric_limits<std::int64_t>::max())}},
        PointCase{"LongTextOnce", "SELECT s FROM t WHERE id = $1", {i(5)}},
        PointCase{"LongTextTwice", "SELECT s, n, s FROM t WHERE id = $1", {i(5)}},
        PointCase{"NegativeKey", "SELECT s, n FROM t WHERE id = $1", {i(-300)}},
        PointCase{"NegativeKeyAbsent", "SELECT s FROM t WHERE id = $1", {i(-3)}},
        PointCase{"ZeroKey", "SELECT s FROM t WHERE id = $1", {i(0)}},
        PointCase{"SmallestInteger",
                  "SELECT s FROM t WHERE id = $1",
                  {i(std::numeric_limits<std::int64_t>::min())}},
        PointCase{"NegativeRealParameter", "SELECT s FROM t WHERE id = $1", {Value::real(-300.0)}},
        PointCase{"HugeReal", "SELECT s FROM t WHERE id = $1", {Value::real(1e19)}},
        PointCase{"UnknownColumn", "SELECT zz FROM t WHERE id = $1", {i(2)}},
        PointCase{"NoSuchTable", "SELECT a FROM nosuch WHERE id = $1", {i(2)}},
        PointCase{"RealKeyByInteger", "SELECT v FROM r WHERE k = $1", {i(2)}},
        PointCase{"RealKeyByReal", "SELECT v, k FROM r WHERE k = $1", {Value::real(1.5)}},
        PointCase{"NegativeRealKey", "SELECT v FROM r WHERE k = $1", {Value::real(-3.0)}},
        PointCase{"RealKeyZero", "SELECT v FROM r WHERE k = $1", {Value::real(0.0)}},
        PointCase{"TextKey", "SELECT v FROM x WHERE k = $1", {Value::text("B")}},
        PointCase{"TextKeyOtherCase", "SELECT v FROM x WHERE k = $1", {Value::text("b")}},
        PointCase{"TextKeyByInteger", "SELECT v FROM x WHERE k = $1", {i(1)}},
        PointCase{"OversizedTextKey",
                  "SELECT v FROM x WHERE k = $1",
                  {Value::text(std::string(3000, 'a'))}},
        PointCase{"NocaseKey", "SELECT v FROM nc WHERE k = $1", {Value::text("A")}},
        PointCase{"VirtualSelected", "SELECT d FROM g WHERE id = $1", {i(1)}},
        PointCase{"VirtualWithItsInput", "SELECT a, d, * FROM g WHERE id = $1", {i(2)}},
        PointCase{"VirtualNotSelected", "SELECT id FROM g WHERE id = $1", {i(2)}},
        PointCase{"CompositeKey", "SELECT v FROM c WHERE a = $1 AND b = $2", {i(1), i(2)}},
        PointCase{"CompositeKeyAbsent", "SELECT v FROM c WHERE a = $1 AND b = $2", {i(2), i(1)}},
        PointCase{"ThreePartKey",
                  "SELECT v, key FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {i(1), Value::text("fact"), Value::text("k2")}},
        PointCase{"ThreePartKeyReordered",
                  "SELECT * FROM ck WHERE key = $1 AND $2 = r AND kind = $3",
                  {Value::text("k1"), i(2), Value::text("fact")}},
        PointCase{"ThreePartKeyOneComponentDiffers",
                  "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {i(1), Value::text("fact"), Value::text("k3")}},
        PointCase{"ThreePartKeyPrefixOfAnother",
                  "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {i(1), Value::text("fact"), Value::text("k")}},
        PointCase{"ThreePartKeyLiteralsAndParameters",
                  "SELECT v FROM ck WHERE r = 1 AND kind = 'note' AND key = $1",
                  {Value::text("k1")}},
        PointCase{"ThreePartKeyTextForInteger",
                  "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {Value::text("2"), Value::text("fact"), Value::text("k1")}},
        PointCase{"ThreePartKeyIntegerForText",
                  "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {i(1), Value::text("fact"), i(1)}},
        PointCase{"ThreePartKeyNullComponent",
                  "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {i(1), Value::null(), Value::text("k1")}},
        PointCase{"ThreePartKeyOversizedComponent",
                  "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                  {i(1), Value::text("fact"), Value::text(std::string(3000, 'k'))}},
        PointCase{
            "CompositeRealKeyByInteger", "SELECT v FROM cr WHERE a = $1 AND k = $2", {i(1), i(2)}},
        PointCase{"CompositeRealKeyFractional",
                  "SELECT v FROM cr WHERE a = $1 AND k = $2",
                  {i(1), Value::real(2.5)}},
        PointCase{"CompositeNocaseKey",
                  "SELECT v FROM cn WHERE a = $1 AND k = $2",
                  {i(1), Value::text("A")}},
        PointCase{"JsonbCastToText",
                  "SELECT CAST(doc AS TEXT), id, CAST(js AS TEXT) FROM j WHERE id = $1",
                  {i(1)}},
        PointCase{
            "JsonbCastTwice", "SELECT doc::text, doc, doc::text FROM j WHERE id = $1", {i(1)}},
        PointCase{"NullCastToText", "SELECT CAST(doc AS TEXT) FROM j WHERE id = $1", {i(2)}},
        PointCase{"CastAbsentRow", "SELECT CAST(doc AS TEXT) FROM j WHERE id = $1", {i(9)}},
        PointCase{"KeyAndFilter", "SELECT s FROM t WHERE id = $1 AND n = 2", {i(2)}},
        PointCase{"ExpressionItem", "SELECT n + 1 FROM t WHERE id = $1", {i(2)}},
        PointCase{"CountStar", "SELECT COUNT(*) FROM t WHERE id = $1", {i(2)}},
        PointCase{"LimitZero", "SELECT s FROM t WHERE id = $1 LIMIT 0", {i(2)}}),
    [](const auto& info) { return info.param.name; });

// A query under a read budget runs through the compiled lookup, inside a transaction and
// outside one: it still charges the budget (a row larger than the budget fails as the
// general path fails) and still sees the transaction's own writes.
TEST_F(InsertTest, BoundedQueriesKeepTheirBudgetAndOwnWritesInAndOutOfTransactions) {
  // Produces the whole list of outcomes for one set of handlers, so both connections go through
  // exactly the same steps.
  auto outcomes = [&](const StatementHandlers& handlers, const std::string& file) {
    Fresh fresh = fresh_connection(handlers, file, kSchema);
    std::vector<std::string> out;
    if (!fresh.conn) return out;
    Connection& c = *fresh.conn;
    // The first two are statements to execute; "autocommit" is only a label for running without a
    // transaction.
    for (const char* begin : {"BEGIN READ ONLY", "BEGIN", "autocommit"}) {
      const bool autocommit = std::string_view(begin) == "autocommit";
      if (!autocommit) {
        EXPECT_TRUE(c.execute(begin, {}).has_value()) << begin;
      }
      // Only the plain BEGIN gets the write, since a read-only transaction can't take one.
      if (std::string_view(begin) == "BEGIN") {
        EXPECT_TRUE(c.execute(kOwnWrite, {}).has_value());
      }
      // Eight is too small for the long text of row 5, while 1 << 20 (1048576) leaves ample room
      // for any of these rows.
      for (std::uint64_t limit : {std::uint64_t{8}, std::uint64_t{1} << 20}) {
        // Row 5 holds the long text, row 7 exists only after the own write, and row 2 is an
        // ordinary committed row.
        for (std::int64_t id : {5, 7, 2}) {
          // Each query gets a new budget, so what one lookup used up can't make the next one fail.
          // The scope is pushed through a static function and not through this connection, so it
          // must be popped before the next query.
          Connection::push_read_budget_scope(txn::new_read_budget(limit, limit));
          auto result = c.query("SELECT s, n FROM t WHERE id = $1", std::vector<Value>{i(id)});
          EXPECT_TRUE(Connection::pop_read_budget_scope().has_value());
          // The label in front of each outcome names mode, limit and id, so a mismatch tells which
          // run it came from.
          out.push_back(std::string(begin) + " " + std::to_string(limit) + " " +
                        std::to_string(id) + ": " +
                        (result ? rendered(ExecutionResult::query(std::move(*result)))
                                : "error: " + result.error().message()));
        }
      }
      if (!autocommit) {
        EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
      }
    }
    return out;
  };
  std::vector<std::string> compiled = outcomes(insert_test_handlers(), "compiled.db");
  EXPECT_EQ(compiled, outcomes(interpreted_test_handlers(), "interpreted.db"));
  // Three modes, two limits and three ids give 18 outcomes. An outcome's index is mode * 6 + limit
  // * 3 + id, each counted from 0 in loop order. The check is fatal because the lines below index
  // into the list.
  ASSERT_EQ(compiled.size(), 18u);
  // Index 0 is BEGIN READ ONLY with limit 8 and id 5: the long row must exhaust the budget, and
  // not merely fail in the same way on both connections.
  EXPECT_NE(compiled[0].find("budget"), std::string::npos) << compiled[0];
  // Index 10 = 1 * 6 + 1 * 3 + 1 is BEGIN with the large limit and id 7, the transaction's own
  // row.
  EXPECT_NE(compiled[10].find("own"), std::string::npos) << compiled[10];
  // Index 12 is the first autocommit outcome, again limit 8 and id 5, so the budget has to be
  // charged outside a transaction too.
  EXPECT_NE(compiled[12].find("budget"), std::string::npos) << compiled[12];
  // The own write was rolled back: autocommit reads the committed row.
  EXPECT_EQ(compiled[16].find("own"), std::string::npos) << compiled[16];
}

// A failed write inside BEGIN poisons the transaction: the point lookup is refused like
// every other statement, and the refused COMMIT ends it with nothing written.
TEST_F(InsertTest, PointLookupInsideAPoisonedTransactionIsRefused) {
  for (const char* sql : kSchema) run(sql);
  const std::string poisoned =
      "storage error: write transaction cannot be committed because an earlier mutation "
      "failed; roll it back";
  const char* point = "SELECT id, s FROM t WHERE id = $1";
  std::vector<Value> key{Value::integer(2)};
  // The lookup works before the transaction starts, so the refusals below come from the poisoned
  // state and not from the statement.
  ASSERT_TRUE(conn->execute(point, key).has_value());
  run("BEGIN");
  // The first row is new and the second repeats key 1, so the statement fails part of the way
  // through its rows.
  EXPECT_EQ(error_of("INSERT INTO t VALUES (8, 8, 80, 'h'), (1, 1, 10, 'dup')"),
            "duplicate primary key");
  EXPECT_EQ(error_of(point, key), poisoned);
  // Key 8 belongs to the failed insert. The answer must be the refusal, neither that row nor an
  // empty result.
  EXPECT_EQ(error_of(point, {Value::integer(8)}), poisoned);
  EXPECT_EQ(error_of("COMMIT"), poisoned);
  // The refused COMMIT still ends the transaction, so the connection is back in autocommit and the
  // reads below see committed data.
  EXPECT_FALSE(conn->in_transaction());
  std::vector<Value> written{Value::integer(8)};
  auto after = conn->execute(point, written);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(std::get<QueryResult>(after->node).rows.empty());
  // The seven rows of kSchema: nothing of the failed insert remains.
  EXPECT_EQ(row_texts("t").size(), 7u);
}

// One text with many parameter sets through query_each against the same sets run one
// by one with query: equal answers and errors, on compiled and interpreted connections,
// in autocommit, inside BEGIN READ ONLY (where the keys are read together), under a read
// budget too small for every row and inside BEGIN after a write of its own.
struct EachCase {
  // Becomes the test's name, so it has to be unique and made of letters and digits.
  std::string name;
  std::string sql;
  // One inner vector for each run of the statement, in the order the answers must come back. A set
  // may deliberately have the wrong number of values.
  std::vector<std::vector<Value>> sets;
};

// Shows the case by name, as printing the sets of ManyKeys would bury the failure message.
void PrintTo(const EachCase& c, std::ostream* os) {
  *os << c.name;
}

// Compares query_each with a plain loop over query on the same connection, and then the compiled
// connection with the interpreted one.
class QueryEachEquivalence : public InsertTest, public ::testing::WithParamInterface<EachCase> {
 protected:
  // Each set's answer ends in a semicolon, so a set that found no row still leaves its mark and
  // answers can't shift from one set to the next unnoticed. With no sets at all the text is empty.
  static std::string rendered_each(SqlResult<std::vector<QueryResult>> results) {
    if (!results) return "error: " + results.error().message();
    std::string out;
    for (QueryResult& rows : *results) {
      out += rendered(ExecutionResult::query(std::move(rows))) + " ;";
    }
    return out;
  }

  // The reference for query_each. The first set that fails ends the loop and its error replaces
  // the answers collected so far, so query_each too must give one error for the whole call and no
  // partial list.
  static SqlResult<std::vector<QueryResult>> one_by_one(
      Connection& c, std::string_view sql, std::span<const std::span<const Value>> sets) {
    std::vector<QueryResult> results;
    for (std::span<const Value> set : sets) {
      auto rows = c.query(sql, set);
      if (!rows) return std::unexpected(std::move(rows.error()));
      results.push_back(std::move(*rows));
    }
    return results;
  }

  // Per mode, the answers set by set and then query_each's, each way under a read
  // budget of its own where the mode has one.
  std::vector<std::string> run_on(const StatementHandlers& handlers, std::string file) {
    Fresh fresh = fresh_connection(handlers, file, kSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    const EachCase& p = GetParam();
    // The spans only point at the values; these belong to the test parameter, which lives as long
    // as the test.
    const std::vector<std::span<const Value>> sets(p.sets.begin(), p.sets.end());
    std::vector<std::string> out;
    // Appends two lines for a mode: the loop's answer first, then query_each's. The test relies on
    // this order when it compares neighbours.
    auto both = [&](const std::string& mode, std::optional<std::uint64_t> budget) {
      for (bool each : {false, true}) {
        // Each way starts with a full budget, so the first can't use up what the second needs.
        // Unlike the bounded test above, all sets of one way share a single budget.
        if (budget) Connection::push_read_budget_scope(txn::new_read_budget(*budget, *budget));
        auto results = each ? query_each(c, p.sql, sets) : one_by_one(c, p.sql, sets);
        if (budget) {
          EXPECT_TRUE(Connection::pop_read_budget_scope().has_value());
        }
        std::string line = mode + ": " + rendered_each(std::move(results));
        // Rows read together are charged in key order: a budget that runs out fails
        // both ways, at whichever value it ran out.
        if (std::size_t at = line.find("budget exceeded"); at != std::string::npos) {
          // 15 is the length of "budget exceeded", so the line ends right after those words and
          // the differing figures are dropped. Other errors are compared in full.
          line.resize(at + 15);
        }
        out.push_back(std::move(line));
      }
    };
    // Five modes follow, two lines each. The three read-only ones share one transaction, with and
    // without a budget.
    both("autocommit", std::nullopt);
    EXPECT_TRUE(c.execute("BEGIN READ ONLY", {}).has_value());
    both("read only", std::nullopt);
    // A budget of 40 is shared by all sets, so a long list can run out partway even where each row
    // alone would fit.
    both("small budget", 40);
    both("large budget", std::uint64_t{1} << 20);
    EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
    EXPECT_TRUE(c.execute("BEGIN", {}).has_value());
    // Adds id 7, which ManyKeys asks for: that key finds a row in this mode only.
    EXPECT_TRUE(c.execute(kOwnWrite, {}).has_value());
    both("own write", std::nullopt);
    EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
    return out;
  }
};

TEST_P(QueryEachEquivalence, SameAnswersAsEachSetRunAlone) {
  std::vector<std::string> compiled = run_on(insert_test_handlers(), "compiled.db");
  // Five modes with two lines each. Fatal, because the loop below reads in pairs and would run
  // past the end of a shorter list.
  ASSERT_EQ(compiled.size(), 10u);
  // Even entries hold the answers set by set, odd ones those of query_each for the same mode.
  for (std::size_t k = 0; k < compiled.size(); k += 2) EXPECT_EQ(compiled[k + 1], compiled[k]);
  // The interpreted connection needs no pairwise check of its own: once its list equals the
  // compiled one, its pairs agree as well.
  EXPECT_EQ(compiled, run_on(interpreted_test_handlers(), "interpreted.db"));
}

// The values follow the order of $1, $2 and $3 in the statements over ck: r, kind, key.
std::vector<Value> ck_key(std::int64_t r, const char* kind, const char* key) {
  return {Value::integer(r), Value::text(kind), Value::text(key)};
}

// Many keys, given from the highest down.
std::vector<std::vector<Value>> descending_ids(std::int64_t from, std::int64_t to) {
  // Both ends are included, so 700 down to -700 gives 1401 sets. Only six of them match a seeded
  // row of t (5, 3, 2, 1, 0 and -300), so nearly all answers are empty. Going downwards means that
  // keys read in ascending order must be put back in the order of the sets.
  std::vector<std::vector<Value>> sets;
  for (std::int64_t id = from; id >= to; --id) sets.push_back({Value::integer(id)});
  return sets;
}

// Besides plain keys, the sets mix in what could upset reading keys together: repeats, both apart
// and side by side, keys out of order, text or a fraction for an INTEGER key, an oversized key,
// and a set with two values for one parameter. NotAPointLookup filters on n, which is not the key,
// so it covers statements without a lookup: n = 8 finds the row with id 5.
INSTANTIATE_TEST_SUITE_P(
    Statements, QueryEachEquivalence,
    ::testing::Values(
        EachCase{"NoSets", "SELECT s FROM t WHERE id = $1", {}},
        EachCase{"OneSet", "SELECT s FROM t WHERE id = $1", {{i(2)}}},
        EachCase{"ScatteredPresentAbsentAndRepeated",
                 "SELECT s, n FROM t WHERE id = $1",
                 {{i(3)}, {i(99)}, {i(-300)}, {i(5)}, {i(2)}, {i(3)}, {i(0)}, {i(1)}}},
        EachCase{"ThreePartKeysOutOfOrder",
                 "SELECT v, key FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                 {ck_key(2, "fact", "k1"), ck_key(1, "fact", "k10"), ck_key(1, "fact", "k3"),
                  ck_key(1, "note", "k1"), ck_key(1, "fact", "k1"), ck_key(1, "fact", "k")}},
        EachCase{"DeclinedKeyAmongOthers",
                 "SELECT s FROM t WHERE id = $1",
                 {{i(1)}, {i(2)}, {Value::text("3")}, {Value::real(2.5)}, {i(5)}}},
        EachCase{"OversizedKeyAmongOthers",
                 "SELECT v FROM ck WHERE r = $1 AND kind = $2 AND key = $3",
                 {ck_key(1, "fact", "k1"), ck_key(1, "fact", std::string(3000, 'k').c_str())}},
        EachCase{"NotAPointLookup", "SELECT id FROM t WHERE n = $1", {{i(2)}, {i(99)}, {i(8)}}},
        EachCase{"LaterSetWithTheWrongCount",
                 "SELECT s FROM t WHERE id = $1",
                 {{i(1)}, {i(2), i(3)}, {i(3)}}},
        EachCase{"ManyKeys", "SELECT s, n FROM t WHERE id = $1", descending_ids(700, -700)},
        EachCase{"RepeatedNeighbours",
                 "SELECT s FROM t WHERE id = $1",
                 {{i(5)}, {i(5)}, {i(2)}, {i(2)}, {i(5)}}},
        EachCase{"NoSuchTable", "SELECT a FROM nosuch WHERE id = $1", {{i(1)}, {i(2)}}}),
    [](const auto& info) { return info.param.name; });

// A fatal assertion can't be used in a function that returns a value, so a parse error is recorded
// as a failure and an empty statement is returned; the calling test goes on.
Statement parsed(std::string_view sql) {
  auto statement = parse_statement(sql, false);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error().message();
    return Statement{};
  }
  return std::move(*statement);
}

// One statement and whether compiling it should yield a point lookup.
struct ShapeCase {
  std::string name;
  std::string sql;
  bool point;
};

class PointLookupShape : public InsertTest, public ::testing::WithParamInterface<ShapeCase> {};

// Only compiles the statement and never runs it, so the parameters need no values. The schema has
// to be loaded first, because the choice depends on the key columns and types found in the
// catalog.
TEST_P(PointLookupShape, OnlyAOneRowReadByTheWholeKeyGetsTheLookup) {
  for (const char* sql : kSchema) run(sql);
  auto compiled = CompiledSelect::compile(conn->catalog(), parsed(GetParam().sql));
  EXPECT_EQ(compiled->has_point_lookup(), GetParam().point) << GetParam().sql;
}

// The true cases compare every key column once, in any order and on either side of the equals
// sign. CompositeKeyPartTwice has two equalities for a two-column key, but both on a, so counting
// conjuncts is not enough. NOCASE keys get no lookup, nor does LIMIT 1, though a whole key can
// match one row at most. Casts to TEXT are accepted from JSON and JSONB columns, but not from
// TIMESTAMP or INTEGER ones.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PointLookupShape,
    ::testing::Values(
        ShapeCase{"ParameterKey", "SELECT n, s FROM t WHERE id = $1", true},
        ShapeCase{"LiteralKeyOnTheRight", "SELECT * FROM t WHERE 2 = t.id", true},
        ShapeCase{"AliasQualifier", "SELECT q.n FROM t q WHERE q.id = $1", true},
        ShapeCase{"VirtualColumnTable", "SELECT id FROM g WHERE id = $1", true},
        ShapeCase{"Expression", "SELECT n * 2 FROM t WHERE id = $1", false},
        ShapeCase{"JsonbCastToText", "SELECT CAST(doc AS TEXT) FROM j WHERE id = $1", true},
        ShapeCase{"JsonCastToText", "SELECT js::text FROM j WHERE id = $1", true},
        ShapeCase{"JsonbCastToJson", "SELECT CAST(doc AS JSON) FROM j WHERE id = $1", false},
        ShapeCase{"TimestampCastToText", "SELECT CAST(at AS TEXT) FROM j WHERE id = $1", false},
        ShapeCase{"IntegerCastToText", "SELECT CAST(n AS TEXT) FROM j WHERE id = $1", false},
        ShapeCase{"CastOfAnExpression", "SELECT CAST(n + 1 AS TEXT) FROM j WHERE id = $1", false},
        ShapeCase{"Aggregate", "SELECT MAX(n) FROM t WHERE id = $1", false},
        ShapeCase{"Distinct", "SELECT DISTINCT n FROM t WHERE id = $1", false},
        ShapeCase{"OrderBy", "SELECT n FROM t WHERE id = $1 ORDER BY n", false},
        ShapeCase{"Limit", "SELECT n FROM t WHERE id = $1 LIMIT 1", false},
        ShapeCase{"ExtraConjunct", "SELECT n FROM t WHERE id = $1 AND n = 1", false},
        ShapeCase{"Range", "SELECT n FROM t WHERE id > $1", false},
        ShapeCase{"NonKeyEquality", "SELECT n FROM t WHERE n = $1", false},
        ShapeCase{"NoWhere", "SELECT n FROM t", false},
        ShapeCase{"CompositeKey", "SELECT v FROM c WHERE a = 1 AND b = 2", true},
        ShapeCase{"CompositeKeyReordered",
                  "SELECT v FROM ck WHERE key = $3 AND r = $1 AND "
                  "kind = $2",
                  true},
        ShapeCase{"CompositeKeyPart", "SELECT v FROM c WHERE a = $1", false},
        ShapeCase{"CompositeKeyPartTwice", "SELECT v FROM c WHERE a = $1 AND a = $2", false},
        ShapeCase{"CompositeKeyAndFilter", "SELECT v FROM c WHERE a = 1 AND b = 2 AND v = 'p'",
                  false},
        ShapeCase{"CompositeKeyOr", "SELECT v FROM c WHERE a = 1 OR b = 2", false},
        ShapeCase{"CompositeNocaseKey", "SELECT v FROM cn WHERE a = 1 AND k = 'a'", false},
        ShapeCase{"NocaseKey", "SELECT v FROM nc WHERE k = 'a'", false},
        ShapeCase{"Subquery", "SELECT (SELECT 1) FROM t WHERE id = $1", false},
        ShapeCase{"Join", "SELECT t.n FROM t JOIN x ON x.v = t.id WHERE t.id = 1", false},
        ShapeCase{"With", "WITH w AS (SELECT 1) SELECT n FROM t WHERE id = 1", false}),
    [](const auto& info) { return info.param.name; });

// A lookup that only decodes stored cells runs without the statement context; one that
// computes a VIRTUAL column, and every other SELECT, gets it installed first.
TEST_F(InsertTest, OnlyLookupsOfStoredCellsSkipTheStatementContext) {
  for (const char* sql : kSchema) run(sql);
  // The flag is the opposite of what the compiled statement reports, hence the negation in the
  // comparison below.
  struct Expectation {
    const char* sql;
    bool reads_context;
  };
  // The lookup on g expects the context although it selects only id, because the table has a
  // VIRTUAL column. COUNT(*) without a WHERE is expected to run without the context as well;
  // adding a WHERE brings it back.
  for (const Expectation& e : {Expectation{"SELECT n, s FROM t WHERE id = $1", false},
                               Expectation{"SELECT id FROM g WHERE id = $1", true},
                               Expectation{"SELECT n FROM t WHERE id > $1", true},
                               Expectation{"SELECT COUNT(*) FROM t", false},
                               Expectation{"SELECT COUNT(*) FROM t WHERE id > $1", true}}) {
    auto compiled = CompiledSelect::compile(conn->catalog(), parsed(e.sql));
    EXPECT_EQ(!compiled->runs_without_statement_context(), e.reads_context) << e.sql;
  }
}

}  // namespace point_lookup_test
}  // namespace
}  // namespace keldorn::sql::testing
