// Compiled statements through the statement cache against the same statements run
// interpreted: equal rows, counts and errors, on the first run and on the cached one;
// the kind check and the read-only refusal; the result cache of a compiled SELECT; the
// thread's write scratch; the compiled INSERT over a schema of every kind of column
// work, with the trivial row program built for each statement shape and the plan's
// flags; and the scan stage a compiled SELECT of one table gets.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <variant>

#include "keldorn-sql/executor/dml/compiled_dml.h"
#include "keldorn-sql/executor/dml/compiled_select.h"
#include "keldorn-sql/executor/dml/compiled_set_op.h"
#include "keldorn-sql/executor/dml/compiled_write_scratch.h"
#include "keldorn-sql/executor/dml/plan_single_table_access.h"
#include "keldorn-sql/executor/helpers/cell_rewrite.h"
#include "keldorn-sql/executor/join/compiled_select_join.h"
#include "keldorn-sql/executor/join/join_plan.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "keldorn-sql/executor/write/compiled_insert.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql::testing {
namespace {

// What one statement left behind, reduced to text so that runs against two databases compare with
// the defaulted ==. A failure fills error and leaves result empty; a success does the opposite.
// Since the message itself is compared, a compiled path that fails for the right reason but in
// other words still counts as a difference.
struct Outcome {
  std::string error;
  std::string result;  // the count, or the rows of a query
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a mismatch between two vectors of
// outcomes prints as readable error and result pairs instead of a dump of object bytes. It has to
// stay in the namespace of Outcome to be found.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.error << " / " << o.result << "}";
}

using EquivalenceCase = StatementCase;

// One column of each kind the cases need: an integer key, a NOT NULL integer, a nullable integer
// and a nullable text. There is no index, CHECK, DEFAULT or trigger, which is what lets the
// fast-plan tests below use the same table as their plain one.
const char* kTable =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, m INTEGER, s TEXT)";
// In each row n equals id, and m is ten times id except in row 1, where it is NULL; s is NULL in
// row 3. The overflow cases depend on these values: for id 2, n + 9223372036854775806 is
// 9223372036854775808, one past the largest 64-bit integer.
const char* kRows =
    "INSERT INTO t VALUES (1, 1, NULL, 'a'), (2, 2, 20, 'b'), (3, 3, 30, NULL), "
    "(4, 4, 40, 'd'), (5, 5, 50, 'e'), (6, 6, 60, 'f')";

// Flattens the three shapes of a result: an error becomes its message, an affected-row count its
// decimal text, a query its rendered rows with ";" after each. Column names and value kinds are
// not part of the text, so a test that cares about those needs the renderer in scan_stage. A query
// without rows gives an empty result string.
Outcome outcome_of(const SqlResult<ExecutionResult>& result) {
  if (!result) return {result.error().message(), ""};
  if (const auto* n = std::get_if<ExecutionResult::RowsAffected>(&result->node)) {
    return {"", std::to_string(n->count)};
  }
  std::string rows;
  if (const auto* q = std::get_if<QueryResult>(&result->node)) {
    for (const Row& row : q->rows) rows += render_row(row) + ";";
  }
  return {"", rows};
}

// Runs one statement on two fresh databases built from the same schema, once through each set of
// handlers, and compares everything observable. run_on does not judge anything itself; it collects
// outcomes in a fixed order, so the two vectors can be compared element by element.
class CompiledEquivalence : public InsertTest,
                            public ::testing::WithParamInterface<EquivalenceCase> {
 protected:
  // The statement run twice (the second time from the cache), then the table.
  std::vector<Outcome> run_on(const StatementHandlers& handlers, std::string file) {
    const char* const schema[] = {kTable, kRows};
    // Each call gets a database of its own, already holding the schema and rows, so nothing
    // written by the other set of handlers can leak into the comparison. The handlers are the one
    // thing that differs between the two calls.
    Fresh fresh = fresh_connection(handlers, file, schema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    std::vector<Outcome> outcomes;
    // The second run starts from what the first one left, so the two outcomes often differ from
    // each other. CounterByKey takes n of row 3 from 3 to 4 and then to 5; DeleteByKey removes row
    // 4 and then finds nothing; InsertByParameters stores key 7 and then meets it as a duplicate.
    for (int i = 0; i < 2; ++i)
      outcomes.push_back(outcome_of(c.execute(GetParam().sql, GetParam().params)));
    // Reading the table back catches a write that reports the right count but stores the wrong
    // values, and a failed statement that left a partial change behind.
    outcomes.push_back(outcome_of(c.execute("SELECT * FROM t", {})));
    // The stored bytes too: a compiled write lays out its rows as the general one does.
    std::string bytes;
    // Each byte is printed as two hex digits. The padding matters because the bytes are joined
    // without a separator: 01 0a gives "010a", while unpadded it would give "1a", the same text as
    // the single byte 1a.
    for (const auto& [key, value] : stored_entries(*fresh.db, "t")) {
      bytes += fmt::format("{:02x}={:02x};", fmt::join(key, ""), fmt::join(value, ""));
    }
    // The stored bytes travel as the result of an outcome with no error, so they are the fourth
    // element, after the two runs and the table. Two layouts that decode to equal rows still fail
    // the comparison here.
    outcomes.push_back({"", bytes});
    return outcomes;
  }
};

// The two runs use different file names and so separate databases. Comparing whole vectors means
// the first run, the cached run, the final rows and the stored bytes are checked in one assertion,
// and none of them has an expected value written out: the interpreted path is the reference.
TEST_P(CompiledEquivalence, SameRowsCountsAndErrors) {
  std::vector<Outcome> compiled = run_on(insert_test_handlers(), "compiled.db");
  std::vector<Outcome> interpreted = run_on(interpreted_test_handlers(), "interpreted.db");
  EXPECT_EQ(compiled, interpreted);
}

// Shorthand that keeps the parameter lists of the case tables short. The argument is a 64-bit
// integer, so values at the edge of the range pass through unchanged.
Value i(std::int64_t v) {
  return Value::integer(v);
}

// Cases come in groups: updates by key, range and scan, then deletes, inserts, upserts and
// selects, each with inputs that must fail alike. Running twice matters for some:
// UpsertFromExcluded finds m = 30 in row 3, and 30 < 35 lets the first run store 35; the second
// run tests 35 < 35 and changes nothing. The final lambda turns each name into part of the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Statements, CompiledEquivalence,
    ::testing::Values(
        EquivalenceCase{"CounterByKey", "UPDATE t SET n = n + 1 WHERE id = $1", {i(3)}},
        EquivalenceCase{"ParameterSetByKey", "UPDATE t SET m = $1 WHERE id = $2", {i(7), i(2)}},
        EquivalenceCase{
            "TextIntoIntegerByKey", "UPDATE t SET m = $1 WHERE id = $2", {Value::text("7"), i(2)}},
        EquivalenceCase{"AbsentKey", "UPDATE t SET n = n + 1 WHERE id = 99", {}},
        EquivalenceCase{"NotNullByKey", "UPDATE t SET n = NULL WHERE id = 1", {}},
        EquivalenceCase{
            "OverflowByKey", "UPDATE t SET n = 9223372036854775807 + n WHERE id = 2", {}},
        EquivalenceCase{
            "CounterOverflowByKey", "UPDATE t SET n = n + 9223372036854775806 WHERE id = 2", {}},
        EquivalenceCase{"CounterDownByKey", "UPDATE t SET n = n - 5 WHERE id = $1", {i(4)}},
        EquivalenceCase{"NullCounterByKey", "UPDATE t SET m = m + 1 WHERE id = 1", {}},
        EquivalenceCase{"TwoCountersByKey", "UPDATE t SET n = n + 1, m = m - 2 WHERE id = 2", {}},
        EquivalenceCase{"CounterTwiceByKey", "UPDATE t SET n = n + 1, n = n + 2 WHERE id = 2", {}},
        EquivalenceCase{"CounterAbsentKey", "UPDATE t SET n = n + 1 WHERE id = $1", {i(99)}},
        EquivalenceCase{"RealKey", "UPDATE t SET n = 0 WHERE id = 2.0", {}},
        EquivalenceCase{"FractionalKey", "UPDATE t SET n = 0 WHERE id = 2.5", {}},
        EquivalenceCase{"TextKey", "UPDATE t SET n = 0 WHERE id = 'x'", {}},
        EquivalenceCase{"KeyOnTheRight", "UPDATE t SET s = s || 'z' WHERE 1 = id", {}},
        EquivalenceCase{"SwapByKey", "UPDATE t SET n = m, m = n WHERE id = 2", {}},
        EquivalenceCase{"StreamingRange", "UPDATE t SET n = n * 2 WHERE id > 2 AND id <= 5", {}},
        EquivalenceCase{"CollectedRange", "UPDATE t SET s = 'q' WHERE id >= 4", {}},
        EquivalenceCase{"FilteredScan", "UPDATE t SET m = 1 WHERE n = 2", {}},
        EquivalenceCase{"WholeTable", "UPDATE t SET m = 0", {}},
        EquivalenceCase{"UnknownColumn", "UPDATE t SET zz = 0 WHERE id = 1", {}},
        EquivalenceCase{"DeleteByKey", "DELETE FROM t WHERE id = $1", {i(4)}},
        EquivalenceCase{"DeleteRange", "DELETE FROM t WHERE id > 2 AND id <= 4", {}},
        EquivalenceCase{"DeleteMirroredBound", "DELETE FROM t WHERE 3 < id", {}},
        EquivalenceCase{"DeleteTwoLowerBounds", "DELETE FROM t WHERE id >= 2 AND id > 4", {}},
        EquivalenceCase{
            "DeleteRangeByParameters", "DELETE FROM t WHERE id >= $1 AND id < $2", {i(2), i(4)}},
        EquivalenceCase{"DeleteEither", "DELETE FROM t WHERE id = 5 OR id = 6", {}},
        EquivalenceCase{"DeleteAllBut", "DELETE FROM t WHERE id <> 5", {}},
        EquivalenceCase{"DeleteKeyAndFilter", "DELETE FROM t WHERE id = 5 AND s = 'x'", {}},
        EquivalenceCase{"DeleteEverything", "DELETE FROM t", {}},
        EquivalenceCase{"InsertByParameters",
                        "INSERT INTO t (id, n, s) VALUES ($1, $2, $3)",
                        {i(7), i(70), Value::text("g")}},
        EquivalenceCase{"InsertPresentKey", "INSERT INTO t VALUES (1, 1, NULL, 'a')", {}},
        EquivalenceCase{"InsertTwoRowsOneKey", "INSERT INTO t (id, n) VALUES (8, 1), (8, 2)", {}},
        EquivalenceCase{"InsertTooFewValues", "INSERT INTO t (id, n) VALUES (1)", {}},
        EquivalenceCase{"InsertNullIntoNotNull", "INSERT INTO t (id) VALUES ($1)", {i(9)}},
        EquivalenceCase{"InsertTextIntoInteger",
                        "INSERT INTO t (id, n) VALUES ($1, $2)",
                        {i(9), Value::text("x")}},
        EquivalenceCase{"InsertUnknownTable", "INSERT INTO zz VALUES (1)", {}},
        EquivalenceCase{"InsertFromQuery", "INSERT INTO t (id, n) SELECT id + 10, n FROM t", {}},
        EquivalenceCase{
            "CounterUpsertPresent",
            "INSERT INTO t (id, n) VALUES ($1, 1) ON CONFLICT (id) DO UPDATE SET n = n + 1",
            {i(2)}},
        EquivalenceCase{
            "CounterUpsertAbsent",
            "INSERT INTO t (id, n) VALUES ($1, 1) ON CONFLICT (id) DO UPDATE SET n = n + 1",
            {i(12)}},
        EquivalenceCase{
            "CounterUpsertNullStays",
            "INSERT INTO t (id, n) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET m = m + 1",
            {}},
        EquivalenceCase{"CounterUpsertOverflow",
                        "INSERT INTO t (id, n) VALUES (2, 1) ON CONFLICT (id) "
                        "DO UPDATE SET n = n + 9223372036854775806",
                        {}},
        EquivalenceCase{"UpsertFromExcluded",
                        "INSERT INTO t (id, n, m) VALUES (3, 9, $1) ON CONFLICT (id) "
                        "DO UPDATE SET m = excluded.m WHERE t.m < excluded.m",
                        {i(35)}},
        EquivalenceCase{"UpsertDoNothing",
                        "INSERT INTO t (id, n) VALUES (2, 0), (13, 0) ON CONFLICT DO NOTHING",
                        {}},
        EquivalenceCase{"UpsertWithoutTarget",
                        "INSERT INTO t (id, n) VALUES (2, 0) ON CONFLICT DO UPDATE SET n = 0",
                        {}},
        EquivalenceCase{"SelectByKey", "SELECT id, n FROM t WHERE id = $1", {i(2)}},
        EquivalenceCase{"SelectUnknownColumn", "SELECT zz FROM t", {}}),
    [](const auto& info) { return info.param.name; });

// Returns the statement by value, and that matters to the callers: in compile(...,
// *parsed(sql).get_if<UpdateStmt>()) the pointer leads into a temporary, which the language keeps
// alive until the whole call expression ends. Storing the pointer and using it in a later
// expression would leave it dangling. A caller that needs the statement again, for execute, keeps
// it in a variable first.
Statement parsed(std::string_view sql) {
  auto statement = parse_statement(sql, false);
  EXPECT_TRUE(statement.has_value());
  return std::move(*statement);
}

// Calls the compiled objects directly instead of going through the connection, since normal
// dispatch would not hand a statement to an object of another kind. Two refusals are checked in
// turn: first a statement of the wrong kind, then one of the right kind with a run that may not
// write.
TEST_F(InsertTest, CompiledKindsRefuseOtherKindsAndReadOnlyRuns) {
  run_all({kTable, kRows});
  auto update = CompiledUpdate::compile(
      conn->catalog(), *parsed("UPDATE t SET n = 1 WHERE id = 1").get_if<UpdateStmt>());
  auto del = CompiledDelete::compile(conn->catalog(),
                                     *parsed("DELETE FROM t WHERE id = 1").get_if<DeleteStmt>());
  auto select = CompiledSelect::compile(conn->catalog(), parsed("SELECT 1"));
  // Both statements address a single row of a plain table by its key, so a fast plan exists. The
  // refusals below are therefore made by objects that would otherwise be able to run, not by ones
  // that lack a plan.
  EXPECT_TRUE(update->has_fast_plan());
  EXPECT_TRUE(del->has_fast_plan());
  // Stands in for the general executor and reports success without doing anything. A compiled
  // object that passed a refused statement on to it would yield a success, and there would be no
  // error message for the assertions to find.
  std::function<SqlResult<ExecutionResult>()> general = [] { return ExecutionResult::ok(); };
  txn::ReadTxn snapshot = db->begin_read();
  // The reader is built from a read transaction, which is what makes this run read-only. The
  // snapshot has to outlive every execute call made with read_only, as the reader was made from
  // it.
  CompiledRun read_only{conn->catalog(), TableReader(snapshot, snapshot.cancel()), general};
  Statement other = parsed("SELECT 1");
  // The message names the receiving class and the kind it wanted. The check is seen with a
  // read-only run too, so for UPDATE and DELETE the kind is tested before the write permission:
  // otherwise the read-only refusal would appear here.
  EXPECT_EQ(update->execute(other, {}, read_only).error().message(),
            "unsupported: CompiledUpdate received non-UPDATE statement");
  EXPECT_EQ(del->execute(other, {}, read_only).error().message(),
            "unsupported: CompiledDelete received non-DELETE statement");
  EXPECT_EQ(select->execute(parsed("DELETE FROM t"), {}, read_only).error().message(),
            "unsupported: CompiledSelect received non-SELECT statement");
  const char* refusal =
      "unsupported: cannot execute mutating statement inside a read-only transaction";
  // The statement now matches the object, so the kind check passes and the run gets as far as the
  // read-only refusal. The text is shared by UPDATE and DELETE, and the INSERT test below expects
  // the same words.
  EXPECT_EQ(
      update->execute(parsed("UPDATE t SET n = 1 WHERE id = 1"), {}, read_only).error().message(),
      refusal);
  EXPECT_EQ(del->execute(parsed("DELETE FROM t WHERE id = 1"), {}, read_only).error().message(),
            refusal);
  // Six rows were stored at the start. A refusal that came after the DELETE had already taken
  // effect would leave five.
  EXPECT_EQ(row_texts("t").size(), 6u);
}

// The INSERT counterpart of the test above, with the plan checked first. compile returns an object
// for statements it cannot plan as well, so has_plan is the question to ask, not whether the
// pointer is set.
TEST_F(InsertTest, CompiledInsertPreparesValuesAndRefusesOtherKinds) {
  run_all({kTable, kRows});
  auto compile = [&](const Statement& statement) {
    return CompiledInsert::compile(conn->catalog(), *statement.get_if<InsertStmt>());
  };
  // Kept in a variable because it is used twice: compiled here and executed further down with the
  // parameter 9.
  Statement plain = parsed("INSERT INTO t (id, n) VALUES ($1, 0)");
  EXPECT_TRUE(compile(plain)->has_plan());
  EXPECT_TRUE(
      compile(
          parsed("INSERT INTO t (id, n) VALUES (1, 0) ON CONFLICT (id) DO UPDATE SET n = n + 1"))
          ->has_plan());
  // Three shapes stay without a plan: rows that come from a query, a table the catalog does not
  // know, and a column the table does not have. For the last two the user still has to see the
  // ordinary error, which InsertUnknownTable above and UnknownColumn below compare between the two
  // paths.
  EXPECT_FALSE(compile(parsed("INSERT INTO t (id, n) SELECT 1, 2"))->has_plan());
  EXPECT_FALSE(compile(parsed("INSERT INTO zz VALUES (1)"))->has_plan());
  EXPECT_FALSE(compile(parsed("INSERT INTO t (id, zz) VALUES (1, 2)"))->has_plan());

  auto compiled = compile(plain);
  std::function<SqlResult<ExecutionResult>()> general = [] { return ExecutionResult::ok(); };
  txn::ReadTxn snapshot = db->begin_read();
  CompiledRun read_only{conn->catalog(), TableReader(snapshot, snapshot.cancel()), general};
  EXPECT_EQ(compiled->execute(parsed("SELECT 1"), {}, read_only).error().message(),
            "unsupported: CompiledInsert received non-INSERT statement");
  // Key 9 is not in the table, so a duplicate-key error cannot hide the refusal being tested. The
  // kind check above it ran with no parameters at all, which shows that it comes before any
  // parameter is read.
  std::vector<Value> nine = {Value::integer(9)};
  EXPECT_EQ(compiled->execute(plain, nine, read_only).error().message(),
            "unsupported: cannot execute mutating statement inside a read-only transaction");
  EXPECT_EQ(row_texts("t").size(), 6u);
}

// Maps which table and statement shapes get a fast plan. Each extra table differs from the plain t
// by one feature: a CHECK on x, an index on y, a NOCASE key on k, and tv is a view. A shape that
// wrongly gained a plan would skip the work that feature needs, such as maintaining the index
// entries of y.
TEST_F(InsertTest, CompiledFastPlansOnlyForPlainTables) {
  run_all({kTable, "CREATE TABLE x (id INTEGER PRIMARY KEY, a INTEGER CHECK (a > 0))",
           "CREATE TABLE y (id INTEGER PRIMARY KEY, a INTEGER)", "CREATE INDEX ya ON y (a)",
           "CREATE TABLE k (id TEXT COLLATE NOCASE PRIMARY KEY, a INTEGER)",
           "CREATE VIEW tv AS SELECT id, n FROM t"});
  auto update = [&](std::string_view sql) {
    return CompiledUpdate::compile(conn->catalog(), *parsed(sql).get_if<UpdateStmt>())
        ->has_fast_plan();
  };
  auto del = [&](std::string_view sql) {
    return CompiledDelete::compile(conn->catalog(), *parsed(sql).get_if<DeleteStmt>())
        ->has_fast_plan();
  };
  // Separates two levels of plan. An UPDATE may have a fast plan that walks a range or the whole
  // table; only when plan()->key is set does it address one row. The && also guards the access,
  // since plan() is looked into just after has_fast_plan has said yes.
  auto single_key = [&](std::string_view sql) {
    auto compiled = CompiledUpdate::compile(conn->catalog(), *parsed(sql).get_if<UpdateStmt>());
    return compiled->has_fast_plan() && compiled->plan()->key.has_value();
  };
  EXPECT_TRUE(single_key("UPDATE t SET n = 1 WHERE t.id = $1"));
  // Assigning the key column would move the row to another place in the tree, not merely rewrite
  // its value, so this shape is left without a fast plan.
  EXPECT_FALSE(update("UPDATE t SET id = 5 WHERE id = 4"));
  EXPECT_TRUE(update("UPDATE t SET n = 1 WHERE id > 4")) << "a key range is rewritten too";
  EXPECT_FALSE(single_key("UPDATE t SET n = 1 WHERE id > 4"));
  EXPECT_TRUE(update("UPDATE t SET n = 1")) << "so is the whole table";
  EXPECT_FALSE(update("UPDATE x SET a = 1 WHERE id = 1"));
  EXPECT_FALSE(update("UPDATE y SET a = 1 WHERE id = 1"));
  // This checks just that no single key is planned, not that there is no plan. Under NOCASE the
  // literal 'a' also equals a stored 'A', so looking up the literal's own bytes could miss the
  // row; the comparison has to be made by the filter.
  EXPECT_FALSE(single_key("UPDATE k SET a = 1 WHERE id = 'a'"))
      << "a NOCASE key is matched by the collected walk's filter";
  EXPECT_FALSE(update("UPDATE t SET n = (SELECT 1) WHERE id = 1"));
  // True when the plan itself can produce the RETURNING rows. A false answer covers two
  // situations, no fast plan at all or a plan without a returning part, and the assertions below
  // do not tell them apart.
  auto returns = [&](std::string_view sql) {
    auto compiled = CompiledUpdate::compile(conn->catalog(), *parsed(sql).get_if<UpdateStmt>());
    return compiled->has_fast_plan() && compiled->plan()->returning.has_value();
  };
  EXPECT_FALSE(returns("UPDATE t SET n = 1 WHERE id = 1 RETURNING n + 1"))
      << "RETURNING of an expression";
  EXPECT_FALSE(returns("UPDATE t SET n = 1 WHERE id > 1 RETURNING n"));
  // A wildcard next to a renamed column still counts, because both name stored columns. An
  // expression such as n + 1 has to be evaluated and is refused above, and so is a range, even
  // with a plain column.
  EXPECT_TRUE(returns("UPDATE t SET n = 1 WHERE id = 1 RETURNING *, n AS m"));
  EXPECT_TRUE(del("DELETE FROM t WHERE id = 1"));
  // The second bound is written with the literal first: 5 >= id means id <= 5, so together the two
  // give the range 1 < id <= 5. A planner that ignored the order of operands would read the bound
  // the wrong way round.
  EXPECT_TRUE(del("DELETE FROM t WHERE id > 1 AND 5 >= id"));
  EXPECT_FALSE(del("DELETE FROM t WHERE id = 1 OR id = 2"));
  // DELETE is narrower than UPDATE here. Without a WHERE an UPDATE gets a fast plan, as asserted
  // above, but a DELETE does not; and on the NOCASE table a DELETE has no fast plan at all, where
  // the UPDATE assertion merely rules out a single key.
  EXPECT_FALSE(del("DELETE FROM t"));
  EXPECT_FALSE(del("DELETE FROM y WHERE id = 1"));
  EXPECT_FALSE(del("DELETE FROM k WHERE id = 'a'"));
  auto compiled_delete = [&](std::string_view sql) {
    return CompiledDelete::compile(conn->catalog(), *parsed(sql).get_if<DeleteStmt>());
  };
  // A view is recognised at compile time and carries a flag of its own, separate from the missing
  // fast plan. The same goes for a subquery in WHERE below: has_fast_plan alone would not say why
  // a statement needs the general path.
  EXPECT_TRUE(compiled_delete("DELETE FROM tv WHERE id = 1")->is_view());
  EXPECT_FALSE(compiled_delete("DELETE FROM tv WHERE id = 1")->has_fast_plan());
  EXPECT_TRUE(
      compiled_delete("DELETE FROM t WHERE id IN (SELECT id FROM y)")->where_has_subquery());
  EXPECT_EQ(compiled_delete("DELETE FROM t WHERE id = 1")->key_type().tag, ValueTag::Integer);
  // RETURNING does not cost a DELETE its plan when one key is addressed, but with a range it does.
  // For UPDATE the range case is asked through the returning part instead, so the two kinds are
  // not tested by the same question.
  EXPECT_TRUE(compiled_delete("DELETE FROM t WHERE id = 1 RETURNING *")->has_fast_plan());
  EXPECT_FALSE(compiled_delete("DELETE FROM t WHERE id > 1 RETURNING *")->has_fast_plan())
      << "RETURNING is served by a single key only";
  EXPECT_TRUE(CompiledUpdate::compile(
                  conn->catalog(), *parsed("UPDATE tv SET n = 1 WHERE id = 1").get_if<UpdateStmt>())
                  ->is_view());
}

// Which columns keep one encoded size for every value they can hold.
TEST(FixedWidthColumns, NotNullFixedTypesWithLiteralDefaultsOfTheirType) {
  // Builds a column by hand with just the three properties the rule looks at: type, nullability
  // and DEFAULT. The optional separates two inputs that are easy to confuse: no default at all
  // leaves default_expr unset, while Value::null() is an engaged optional and produces a literal
  // NULL default.
  auto column = [](ValueTag tag, bool nullable, std::optional<Value> default_value = {}) {
    ColumnSchema c;
    c.data_type.tag = tag;
    c.nullable = nullable;
    if (default_value)
      c.default_expr = std::make_shared<const Expr>(Expr{Expr::Literal{*default_value}});
    return c;
  };
  struct Case {
    const char* name;
    ColumnSchema column;
    bool eligible;
  };
  // The defaults matter although the column is NOT NULL, because a row stored before the column
  // was added reads its default. An integer column with DEFAULT 0.5 and a REAL column with DEFAULT
  // NULL could thus hold a value that is not of the column's type, so neither is eligible. TEXT
  // has no fixed size to begin with.
  const Case cases[] = {
      {"NotNullInteger", column(ValueTag::Integer, false), true},
      {"NotNullIntegerDefaultZero", column(ValueTag::Integer, false, Value::integer(0)), true},
      {"IntegerDefaultReal", column(ValueTag::Integer, false, Value::real(0.5)), false},
      {"NullableInteger", column(ValueTag::Integer, true), false},
      {"NotNullText", column(ValueTag::Text, false), false},
      {"NotNullInterval", column(ValueTag::Interval, false), true},
      {"DefaultNull", column(ValueTag::Real, false, Value::null()), false},
  };
  for (const Case& c : cases) {
    const ColumnSchema* one[] = {&c.column};
    // The function takes two lists, so the same one-element array is passed first as the ordinary
    // columns and then as the generated ones, with the other list empty. The answer must be the
    // same either way, so a check that looked at just one list would fail here.
    EXPECT_EQ(is_fixed_width_eligible(one, {}), c.eligible) << c.name;
    EXPECT_EQ(is_fixed_width_eligible({}, one), c.eligible) << c.name << " as a generated column";
  }
  ColumnSchema non_literal = column(ValueTag::Integer, false);
  // 1 + 1 would evaluate to an integer of the right type, but the tree holds an operator and not a
  // literal node. The rule looks at the form of the expression and does not evaluate it, so the
  // column is refused.
  auto parsed_default = parse_expression("1 + 1");
  ASSERT_TRUE(parsed_default.has_value());
  non_literal.default_expr = std::make_shared<const Expr>(std::move(*parsed_default));
  const ColumnSchema* one[] = {&non_literal};
  EXPECT_FALSE(is_fixed_width_eligible(one, {})) << "a DEFAULT that is not a literal";
}

// The result cache, over a stand-in for the general run that counts its calls.
class ResultCacheTest : public InsertTest {
 protected:
  // The base class has to be set up first, since it provides the connection that run_all uses.
  void SetUp() override {
    InsertTest::SetUp();
    run_all({kTable, kRows});
  }
  SqlResult<ExecutionResult> execute(const CompiledSelect& compiled, const Statement& statement,
                                     std::vector<Value> params, bool writable = false,
                                     txn::ReadBudgetHandle budget = nullptr) {
    std::function<SqlResult<ExecutionResult>()> general = [&]() -> SqlResult<ExecutionResult> {
      ++calls;
      QueryResult result{{"n"}, {}};
      // The row count is set by the test so that a result can be placed exactly at or just past
      // the cache's row limit, whatever the SQL text says.
      for (std::size_t r = 0; r < rows_per_result; ++r)
        result.rows.push_back({Value::integer(calls)});
      return ExecutionResult::query(std::move(result));
    };
    txn::ReadTxn snapshot = db->begin_read();
    // The budget measures how many row bytes a run reads. The default is null, and just the
    // point-lookup tests pass one in, to tell a cached answer from a fresh read.
    snapshot.set_read_budget(std::move(budget));
    // A conditional expression needs one type for both branches, so the read-only case fills the
    // variable with an error value that nobody reports. The variable may be dereferenced only when
    // writable is true, and both later uses are guarded that way.
    auto write = writable
                     ? db->begin_write()
                     : StorageResult<txn::WriteTxn>(std::unexpected(StorageError::interrupted()));
    CompiledRun run{conn->catalog(),
                    writable ? TableReader(*write, write->cancel.get())
                             : TableReader(snapshot, snapshot.cancel()),
                    general};
    auto result = compiled.execute(statement, params, run);
    // Ends the write transaction after execute has returned, because the reader inside run was
    // made from it. The result is already held in a local variable by then.
    if (writable) txn::drop_write_txn(std::move(*write));
    return result;
  }
  // Counts the general runs since the fixture was set up and is never reset within a test, so the
  // expected numbers add up from one assertion to the next.
  int calls = 0;
  std::size_t rows_per_result = 1;
};

// Follows the counter through each rule. Calls go 1 for the first run with 1, stay there for the
// repeat, 2 for 1.0, stay again, 3 after the commit, and 5 after two writable runs. A hit
// therefore needs the same database generation, identical parameters and a read-only run.
TEST_F(ResultCacheTest, HitsOnlyForTheSameGenerationAndIdenticalParameters) {
  // Ordered, so it gets no scan stage: every computed result is a general run.
  Statement statement = parsed("SELECT n FROM t WHERE id = $1 AND n > 0 ORDER BY n");
  auto compiled = CompiledSelect::compile(conn->catalog(), statement);
  ASSERT_TRUE(compiled->caches_results());
  auto first = execute(*compiled, statement, {Value::integer(1)});
  auto second = execute(*compiled, statement, {Value::integer(1)});
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(outcome_of(first), outcome_of(second));
  EXPECT_EQ(outcome_of(second).result, "1;");
  execute(*compiled, statement, {Value::real(1.0)});
  EXPECT_EQ(calls, 2) << "1 and 1.0 are not identical";
  execute(*compiled, statement, {Value::real(1.0)});
  EXPECT_EQ(calls, 2);
  // The update touches row 6 while the query asks for row 1, so the true answer has not changed.
  // The entry is dropped all the same: the cache compares generations and does not work out which
  // rows a commit affected.
  run("UPDATE t SET m = 0 WHERE id = 6");
  execute(*compiled, statement, {Value::real(1.0)});
  EXPECT_EQ(calls, 3) << "a commit changes the generation";
  // Both runs reach the general executor, so a writable run neither reads the entry that matches
  // its parameters nor stores one for the next. Within a write transaction the visible rows can
  // change without a commit, which the generation would not show.
  execute(*compiled, statement, {Value::real(1.0)}, true);
  execute(*compiled, statement, {Value::real(1.0)}, true);
  EXPECT_EQ(calls, 5) << "a writable run never uses the cache";
}

// A point lookup keeps what it read rather than its result: a hit must still give the
// first run's rows and names without reading the row again, under the same rules.
TEST_F(ResultCacheTest, PointLookupsHitWithoutReadingTheRowAgain) {
  // Column s is selected twice and out of table order, so a hit that rebuilds its result from the
  // stored row has to apply the select list again. Returning the columns in table order, or each
  // of them once, would change the text compared below.
  Statement statement = parsed("SELECT s, id, s FROM t WHERE id = $1");
  auto compiled = CompiledSelect::compile(conn->catalog(), statement);
  ASSERT_TRUE(compiled->caches_results() && compiled->has_point_lookup());
  // The outcome with its column names, and the row bytes the run charged to its budget.
  auto run_point = [&](Value key) -> std::pair<std::string, std::uint64_t> {
    // Each run gets a new budget of 1 MiB, so what is missing from it afterwards was read by that
    // run alone. This is the measure of a hit here, because the general executor's counter stays
    // at zero for a point lookup.
    auto budget = txn::new_read_budget(1 << 20, 1 << 20);
    auto result = execute(*compiled, statement, {std::move(key)}, false, budget);
    std::string names;
    if (result) {
      for (const std::string& name : std::get<QueryResult>(result->node).columns)
        names += name + ",";
    }
    Outcome outcome = outcome_of(result);
    // Glues the column names, the error and the rows together, with one "|" between error and
    // rows. For key 2 that gives "s,id,s," then an empty error, the separator and "b|2|b;". The
    // second part of the pair is the number of bytes charged.
    return {names + outcome.error + "|" + outcome.result, (1 << 20) - budget->remaining()};
  };
  auto first = run_point(Value::integer(2));
  EXPECT_EQ(first.first, "s,id,s,|b|2|b;");
  EXPECT_GT(first.second, 0u);
  auto second = run_point(Value::integer(2));
  EXPECT_EQ(second.first, first.first);
  EXPECT_EQ(second.second, 0u) << "an identical second run is answered from the cache";
  // Real 2.0 finds the same row and gives the same text, yet bytes are charged. Parameters are
  // compared by identity, including their kind, and not by SQL equality; otherwise a statement
  // that shows its parameter could return the wrong kind of value.
  auto real = run_point(Value::real(2.0));
  EXPECT_EQ(real.first, first.first);
  EXPECT_GT(real.second, 0u) << "2 and 2.0 are not identical";
  // No row has key 99, so the text ends right after the separator: the names are still there and
  // the error is empty. An absent key is a normal result, not a failure.
  EXPECT_EQ(run_point(Value::integer(99)).first, "s,id,s,|");
  EXPECT_EQ(run_point(Value::integer(99)).first, "s,id,s,|") << "an absent row is kept too";
  // The cache has room for one entry. Looking up 99 replaced the entry for key 2, so asking for 2
  // again has to read the row and is charged for it.
  EXPECT_GT(run_point(Value::integer(2)).second, 0u) << "the one entry now holds key 99";
  run("UPDATE t SET s = 'new' WHERE id = 2");
  auto changed = run_point(Value::integer(2));
  EXPECT_EQ(changed.first, "s,id,s,|new|2|new;");
  EXPECT_GT(changed.second, 0u) << "a commit changes the generation";
  EXPECT_EQ(calls, 0) << "every run was the point lookup's";
}

TEST_F(ResultCacheTest, PointLookupsOfOversizedRowsAreNotKept) {
  // The text alone is as long as the whole byte limit, so the row is over it once anything else is
  // counted. It still has to fit the 1 MiB budget used below, which holds as long as
  // kResultCacheMaxBytes is smaller than that.
  run("INSERT INTO t VALUES (9, 9, NULL, '" + std::string(kResultCacheMaxBytes, 'x') + "')");
  Statement statement = parsed("SELECT s FROM t WHERE id = $1");
  auto compiled = CompiledSelect::compile(conn->catalog(), statement);
  ASSERT_TRUE(compiled->has_point_lookup());
  auto charged = [&](std::int64_t key) {
    auto budget = txn::new_read_budget(1 << 20, 1 << 20);
    EXPECT_TRUE(execute(*compiled, statement, {Value::integer(key)}, false, budget));
    return (1 << 20) - budget->remaining();
  };
  // The first reading shows that the row is really read, the second that it was not kept. Had it
  // been stored, the second run would be charged nothing, as in the test above.
  EXPECT_GT(charged(9), kResultCacheMaxBytes);
  EXPECT_GT(charged(9), kResultCacheMaxBytes) << "too large to keep";
  // Row 1 is small enough to keep, but it is charged twice as well. After one refusal the
  // statement stops offering results until the generation changes, so a query with large results
  // does not pay for a store attempt on each run.
  EXPECT_GT(charged(1), 0u);
  EXPECT_GT(charged(1), 0u) << "after a refusal the generation is not offered again";
}

// Four runs in one generation all count: two with one row too many, then two with exactly the
// permitted number, which are refused because the generation has already been given up. The DELETE
// commits a new generation, where the first run makes the fifth call and stores its result, and
// the second is a hit.
TEST_F(ResultCacheTest, OversizedResultsAreNeverCached) {
  Statement statement = parsed("SELECT n FROM t");
  auto compiled = CompiledSelect::compile(conn->catalog(), statement);
  rows_per_result = kResultCacheMaxRows + 1;
  execute(*compiled, statement, {});
  execute(*compiled, statement, {});
  EXPECT_EQ(calls, 2);
  // Exactly the limit is acceptable in itself. That it is not cached here, but is after the commit
  // below, separates the effect of the earlier refusal from the size check.
  rows_per_result = kResultCacheMaxRows;
  execute(*compiled, statement, {});
  execute(*compiled, statement, {});
  EXPECT_EQ(calls, 4) << "after a refusal the generation is not offered again";
  run("DELETE FROM t WHERE id = 6");
  execute(*compiled, statement, {});
  execute(*compiled, statement, {});
  EXPECT_EQ(calls, 5);
}

// The column names and rows, rendered.
std::string rendered(const QueryResult& result) {
  // Unlike outcome_of, this includes the column names, so a lent result with the right rows under
  // wrong names is noticed. The first query below renders as "n,s:5|e;6|f;".
  std::string out = fmt::format("{}:", fmt::join(result.columns, ","));
  for (const Row& row : result.rows) out += render_row(row) + ";";
  return out;
}

// A shared query answers what a copied one does; a hit lends the kept result, and
// neither a later commit nor the rerun after it changes the rows a holder keeps.
TEST_F(ResultCacheTest, SharedQueriesLendTheKeptResultWithoutChangingIt) {
  // With the parameter 4, rows 5 and 6 qualify: n is above 4 and m is set. Both rows get updated
  // in turn further down, so each commit changes what the query must answer.
  const std::string_view sql = "SELECT n, s FROM t WHERE n > $1 AND m IS NOT NULL";
  const std::vector<Value> params{Value::integer(4)};
  // Copies the rows out of the connection's answer, so the value stays independent of whatever the
  // cache does later. On failure it reports the message and returns an empty result, which lets
  // the comparisons after it run without touching a missing value.
  auto copied = [&] {
    auto rows = conn->query(sql, params);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : QueryResult{};
  };
  const QueryResult before = copied();
  EXPECT_EQ(before.rows.size(), 2u);
  auto first = conn->query_shared(sql, params);
  auto second = conn->query_shared(sql, params);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(rendered(**first), rendered(before));
  // Comparing addresses is stronger than comparing rows: it shows that no copy was made. It works
  // because first and second are both still alive, so two separate results could not share an
  // address.
  EXPECT_EQ(first->get(), second->get()) << "a hit lends the kept result";
  // Takes a third reference before the other two are released, so from here held is the one owner
  // outside the cache. The commit and rerun below must then put the new rows somewhere else, or
  // held would change under its reader.
  std::shared_ptr<const QueryResult> held = *second;
  first->reset();
  second->reset();

  run("UPDATE t SET s = 'z' WHERE id = 6");
  auto changed = conn->query_shared(sql, params);
  ASSERT_TRUE(changed);
  EXPECT_NE(rendered(**changed), rendered(before));
  EXPECT_EQ(rendered(**changed), rendered(copied()));
  // The crucial check for sharing: the cache has computed and lent a newer result in the meantime,
  // and the old holder still sees the rows as they were before the update.
  EXPECT_EQ(rendered(*held), rendered(before)) << "a held result keeps its rows";

  // Nothing holds the kept result now: the next store goes over it.
  held.reset();
  // Both outside references must go before the next store, since it is the absence of other owners
  // that allows the kept object to be overwritten. The assertions after it check that reusing the
  // object leaves none of the old rows in the new answer.
  changed->reset();
  run("UPDATE t SET s = 'y' WHERE id = 5");
  // The copying query runs first after the commit and computes the result; query_shared then asks
  // for the same thing. Both must agree, and both must differ from the rows seen at the start.
  const QueryResult after = copied();
  auto lent = conn->query_shared(sql, params);
  ASSERT_TRUE(lent);
  EXPECT_EQ(rendered(**lent), rendered(after));
  EXPECT_NE(rendered(after), rendered(before));
}

// Whatever else a shared query runs gives what query gives: counts, rows that are not
// kept, a write transaction's own changes, errors.
TEST_F(ResultCacheTest, SharedQueriesOfOtherStatementsAnswerAsQueryDoes) {
  struct Case {
    const char* name;
    std::vector<std::string_view> before;  // run first
    std::string_view sql;
  };
  // The cases run on one connection in order, so the first one's committed change is visible to
  // the later ones. It can be repeated without changing its count: id < 3 matches rows 1 and 2
  // each time, whatever m holds, so the copied and the shared call both report the same number.
  const std::vector<Case> cases = {
      {"a count", {}, "UPDATE t SET m = 1 WHERE id < 3"},
      {"rows computed without a table", {}, "SELECT 1 + 1"},
      {"a write transaction's own rows",
       {"BEGIN", "UPDATE t SET s = 'w' WHERE id = 1"},
       "SELECT n, s FROM t WHERE n < $1"},
      {"an error", {}, "SELECT nope FROM t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string_view sql : c.before) run(sql);
    // Passes one parameter, 3, when the text contains a placeholder and none otherwise. The vector
    // constructor takes a count and a value, so a count of zero gives an empty list.
    const std::vector<Value> params(c.sql.find('$') != std::string_view::npos ? 1 : 0,
                                    Value::integer(3));
    // Two rounds, so that each form is also asked once the statement has been compiled and seen
    // before. Both calls must succeed or fail together; on failure the messages are compared and
    // the round ends, as there are no rows to render.
    for (int i = 0; i < 2; ++i) {
      auto copied = conn->query(c.sql, params);
      auto shared = conn->query_shared(c.sql, params);
      ASSERT_EQ(copied.has_value(), shared.has_value());
      if (!copied) {
        EXPECT_EQ(shared.error().message(), copied.error().message());
        continue;
      }
      EXPECT_EQ(rendered(**shared), rendered(*copied));
    }
    // The third case leaves its BEGIN open on purpose, because its own uncommitted change is what
    // the query must see. Rolling back here keeps that change and the open transaction from
    // reaching the next case.
    if (conn->in_transaction()) run("ROLLBACK");
  }
}

// A subquery or a WITH body reads the same snapshot, so only what it evaluates decides.
TEST_F(ResultCacheTest, ClockDependentStatementsAreNotCached) {
  // Nothing is executed; caches_results is decided when the statement is compiled. The two lists
  // pair similar shapes: a subquery or WITH body with a constant may be cached, while the same
  // shape around RANDOM() or NOW() may not, so the search for such calls has to go into nested
  // queries.
  for (const char* sql :
       {"SELECT n FROM t WHERE id = $1", "SELECT 1 + 1", "SELECT n FROM t WHERE id IN (SELECT 1)",
        "WITH c AS (SELECT 1) SELECT * FROM c"}) {
    EXPECT_TRUE(CompiledSelect::compile(conn->catalog(), parsed(sql))->caches_results()) << sql;
  }
  for (const char* sql :
       {"SELECT RANDOM()", "SELECT NOW()", "SELECT n FROM t WHERE id IN (SELECT RANDOM())",
        "WITH c AS (SELECT NOW()) SELECT * FROM c"}) {
    EXPECT_FALSE(CompiledSelect::compile(conn->catalog(), parsed(sql))->caches_results()) << sql;
  }
}

// A join reads committed rows alone when every source is a stored table, a view over
// them or a derived table, so it is kept under the same rules as a single table; a table
// function among its sources keeps it out.
TEST_F(ResultCacheTest, JoinsOfCommittedRowsAreCached) {
  run_all({"CREATE TABLE u (id INTEGER PRIMARY KEY, t_id INTEGER)",
           "CREATE VIEW v AS SELECT id FROM t"});
  // Covers each kind of source that reads committed rows: tables, the same table under a second
  // name, a view, a derived table, and a subquery inside the ON condition. A change to any of them
  // needs a commit, so the generation is enough to tell when a kept result is out of date.
  for (const char* sql : {"SELECT t.n, u.id FROM t JOIN u ON u.t_id = t.id WHERE t.id = $1",
                          "SELECT t.n FROM t LEFT JOIN u ON u.t_id = t.id CROSS JOIN t AS w",
                          "SELECT t.n FROM t JOIN v ON v.id = t.id",
                          "SELECT t.n FROM t JOIN (SELECT 1 AS id) AS d ON d.id = t.id",
                          "SELECT t.n FROM t JOIN u ON u.t_id = (SELECT 1)"}) {
    EXPECT_TRUE(CompiledSelect::compile(conn->catalog(), parsed(sql))->caches_results()) << sql;
  }
  // Two different reasons to refuse: the first has a table function as a source, the second has
  // ordinary tables but a random value in its filter. A check of the sources alone would let the
  // second one through.
  for (const char* sql : {"SELECT t.n FROM t, json_each('[1]')",
                          "SELECT t.n FROM t JOIN u ON u.t_id = t.id WHERE RANDOM() < 2"}) {
    EXPECT_FALSE(CompiledSelect::compile(conn->catalog(), parsed(sql))->caches_results()) << sql;
  }
  // A wildcard join runs on the general executor, whose calls are counted here.
  Statement statement = parsed("SELECT * FROM t LEFT JOIN u ON u.t_id = t.id WHERE t.id = $1");
  // The first run computes, the repeat is a hit, so calls stays at 1. The insert goes into u, the
  // table on the right of the join, and makes the third run compute again: a cache that tracked
  // just the first table would still answer from the old entry.
  auto compiled = CompiledSelect::compile(conn->catalog(), statement);
  execute(*compiled, statement, {Value::integer(2)});
  execute(*compiled, statement, {Value::integer(2)});
  EXPECT_EQ(calls, 1);
  run("INSERT INTO u VALUES (1, 2)");
  execute(*compiled, statement, {Value::integer(2)});
  EXPECT_EQ(calls, 2) << "a commit to either table changes the generation";
}

// A row written before a column was added reads that column's DEFAULT, evaluated then:
// a clock-dependent DEFAULT makes the result depend on the time of the read.
TEST_F(ResultCacheTest, TablesWithClockDependentStoredExpressionsAreNotCached) {
  // The first table has a default that depends on the time, the second a constant default and a
  // generated column that depends on n alone. The pair shows that having a DEFAULT or a generated
  // column is not the obstacle; what its expression reads is.
  run_all({"CREATE TABLE clocked (id INTEGER PRIMARY KEY, at TEXT DEFAULT CURRENT_TIMESTAMP)",
           "CREATE TABLE fixed (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 5, "
           "d INTEGER GENERATED ALWAYS AS (n * 2) VIRTUAL)"});
  // The query selects just id and never asks for the column with the clock. It is refused
  // nevertheless, so the rule looks at the whole table and not at the columns used. COUNT(*) is
  // the exception below.
  EXPECT_FALSE(
      CompiledSelect::compile(conn->catalog(), parsed("SELECT id FROM clocked"))->caches_results());
  EXPECT_TRUE(CompiledSelect::compile(conn->catalog(), parsed("SELECT id, d FROM fixed"))
                  ->caches_results());
  // A count of the entries evaluates no cell.
  EXPECT_TRUE(CompiledSelect::compile(conn->catalog(), parsed("SELECT COUNT(*) FROM clocked"))
                  ->caches_results());
}

// The lease lends one scratch per thread. While it is taken, a nested run, such as one started by
// a trigger, must get its own buffers, or it would overwrite the row the outer run is still
// building.
TEST(CompiledWriteScratch, NestedRunGetsAFreshScratch) {
  ScratchLease outer;
  EXPECT_TRUE(outer.shared());
  {
    ScratchLease inner;
    EXPECT_FALSE(inner.shared());
    EXPECT_NE(&inner.get(), &outer.get());
  }
  // Checks the release of the nested lease. The inner one never held the thread's scratch, so its
  // end must not mark that scratch as free; if it did, this third lease would be given the buffers
  // that outer is still using.
  ScratchLease after_inner;
  EXPECT_FALSE(after_inner.shared()) << "the outer run still holds the thread's scratch";
}

TEST_F(InsertTest, LargeRowsDoNotStayInTheScratch) {
  run_all({kTable, kRows});
  // A row of 4000 bytes makes the buffers grow. After the statement their capacity has to be back
  // at or below the limit, so that one large row does not pin memory for the life of the thread.
  // The last assertion makes sure that trimming did not damage the stored value.
  std::string big(4000, 'x');
  EXPECT_EQ(run("UPDATE t SET s = $1 WHERE id = $2", {Value::text(big), Value::integer(1)}), 1u);
  EXPECT_LE(thread_write_scratch().row_a.capacity(), kScratchKeptCapacity);
  EXPECT_LE(thread_write_scratch().row_b.capacity(), kScratchKeptCapacity);
  EXPECT_EQ(row_texts("t")[0], "1|1|NULL|" + big);
}

// A table for each kind of work an INSERT may have to do: NOT NULL, foreign keys that are plain,
// named and deferred, generated columns stored and virtual, a DEFAULT, a CHECK, plain and unique
// indexes, text, and a trigger that writes to log. Row 2 of k starts one below the largest
// integer, so the counter upsert can be increased once and fails the next time.
const char* const kInsertSchema[] = {
    "CREATE TABLE p (id INTEGER PRIMARY KEY, n INTEGER)",
    "INSERT INTO p VALUES (1, 10), (2, 20)",
    "CREATE TABLE k (id INTEGER PRIMARY KEY, n INTEGER, m INTEGER)",
    "INSERT INTO k VALUES (1, 1, NULL), (2, 9223372036854775806, 5)",
    "CREATE TABLE nn (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)",
    "CREATE TABLE c (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id), n INTEGER)",
    "CREATE TABLE cn (id INTEGER PRIMARY KEY, pid INTEGER, "
    "CONSTRAINT to_p FOREIGN KEY (pid) REFERENCES p (id))",
    "CREATE TABLE dc (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id) "
    "DEFERRABLE INITIALLY DEFERRED)",
    "CREATE TABLE g (id INTEGER PRIMARY KEY, a INTEGER NOT NULL, b INTEGER, "
    "s INTEGER GENERATED ALWAYS AS (a * 3 + 1) STORED, "
    "u INTEGER GENERATED ALWAYS AS (a + b) STORED)",
    "CREATE TABLE v (id INTEGER PRIMARY KEY, a INTEGER, w INTEGER GENERATED ALWAYS AS (a * 2) "
    "VIRTUAL)",
    "CREATE TABLE d (id INTEGER PRIMARY KEY, n INTEGER DEFAULT 7, m INTEGER)",
    "CREATE TABLE ck (id INTEGER PRIMARY KEY, n INTEGER CHECK (n > 0))",
    "CREATE TABLE ix (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER)",
    "CREATE INDEX ix_a ON ix (a, b)",
    "CREATE TABLE ux (id INTEGER PRIMARY KEY, a INTEGER UNIQUE)",
    "INSERT INTO ux VALUES (1, 100)",
    "CREATE TABLE tx (id INTEGER PRIMARY KEY, n INTEGER, s TEXT)",
    "CREATE TABLE tr (id INTEGER PRIMARY KEY, n INTEGER)",
    "CREATE TABLE log (id INTEGER PRIMARY KEY, n INTEGER)",
    "CREATE TRIGGER tr_log AFTER INSERT ON tr FOR EACH ROW BEGIN "
    "INSERT INTO log VALUES (NEW.id, NEW.n); END",
};
// Must name each table of the schema above, since a table left out would simply not be compared.
// log is listed as well: it receives the rows of the trigger on tr, and a compiled run that
// skipped the trigger would show up there.
const char* const kInsertTables[] = {"p", "k",  "nn", "c",  "cn", "dc", "g",  "v",
                                     "d", "ck", "ix", "ux", "tx", "tr", "log"};
// Index entries live in trees of their own, stored under an internal name, so dumping the tables
// does not cover them. A SELECT over the table might not use the index either, and a wrong or
// absent entry would go unnoticed without this dump.
const char* const kInsertTrees[] = {"__idx_ix_ix_a"};

// One statement text run with each parameter list in turn.
struct InsertCase {
  // Also used by the UPDATE suite further down. In runs, {{}} means one run without parameters,
  // whereas an empty outer list would mean that the statement is not run at all.
  std::string name;
  std::string sql;
  std::vector<std::vector<Value>> runs;
  bool in_transaction = false;  // the runs inside one BEGIN ... COMMIT
};

void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << c.sql;
}

// Like outcome_of but as one string, with a mark for each kind: "error: " before a message and "
// rows" after a count. Thus an update of two rows reads "2 rows" and cannot be taken for a query
// that returned a row holding 2, which reads "2;".
std::string outcome_text(const SqlResult<ExecutionResult>& result) {
  if (!result) return "error: " + result.error().message();
  if (const auto* n = std::get_if<ExecutionResult::RowsAffected>(&result->node)) {
    return fmt::format("{} rows", n->count);
  }
  std::string rows;
  if (const auto* q = std::get_if<QueryResult>(&result->node)) {
    for (const Row& row : q->rows) rows += render_row(row) + ";";
  }
  return rows;
}

// Extends the idea of the first equivalence suite: one statement text is run with several
// parameter lists, so the later runs use the statement compiled for the first one, and the whole
// schema is compared afterwards instead of a single table.
class CompiledInsertEquivalence : public InsertTest,
                                  public ::testing::WithParamInterface<InsertCase> {
 protected:
  std::vector<std::string> run_on(const StatementHandlers& handlers, std::string file) {
    Fresh fresh = fresh_connection(handlers, file, kInsertSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    std::vector<std::string> seen;
    if (GetParam().in_transaction) seen.push_back(outcome_text(c.execute("BEGIN", {})));
    // A run that fails does not stop the loop; its message is one more element of the vector. The
    // following run then shows whether the failure left anything behind, for example in the
    // scratch buffers or, with in_transaction, in the open transaction.
    for (const auto& params : GetParam().runs) {
      seen.push_back(outcome_text(c.execute(GetParam().sql, params)));
    }
    // The outcome of COMMIT is compared too, because a check postponed to the end of the
    // transaction would report its error here and not at the INSERT.
    if (GetParam().in_transaction) seen.push_back(outcome_text(c.execute("COMMIT", {})));
    for (const char* table : kInsertTables) {
      seen.push_back(outcome_text(c.execute(fmt::format("SELECT * FROM {}", table), {})));
    }
    // The bytes too: a compiled run lays out its rows and index entries as the general
    // one does.
    std::vector<std::string> trees(std::begin(kInsertTables), std::end(kInsertTables));
    // The index trees are added after the tables, and each dump begins with its tree's name, so a
    // failed comparison tells which tree differs.
    trees.insert(trees.end(), std::begin(kInsertTrees), std::end(kInsertTrees));
    for (const std::string& tree : trees) {
      std::string bytes = tree + ":";
      for (const auto& [key, value] : stored_entries(*fresh.db, tree)) {
        bytes += fmt::format("{:02x}={:02x};", fmt::join(key, ""), fmt::join(value, ""));
      }
      seen.push_back(bytes);
    }
    return seen;
  }
};

TEST_P(CompiledInsertEquivalence, SameOutcomesRowsAndBytes) {
  std::vector<std::string> compiled = run_on(insert_test_handlers(), "compiled.db");
  std::vector<std::string> interpreted = run_on(interpreted_test_handlers(), "interpreted.db");
  EXPECT_EQ(compiled, interpreted);
}

// Used by several cases with different keys. On a conflict it ignores the proposed values and
// counts n up by one. With key 2 the stored 9223372036854775806 becomes 9223372036854775807 in the
// first run, and the second run has to fail with the same overflow error on both paths.
const std::string kUpsert =
    "INSERT INTO k (id, n, m) VALUES ($1, $2, $3) ON CONFLICT (id) DO UPDATE SET n = n + 1";

// The parameter lists are ordered so that good and failing runs follow each other.
// GeneratedOverflow first passes a = 4611686018427387904, where a * 3 + 1 leaves the 64-bit range,
// then b at the largest integer, where a + b does; the third row fits, with s = 4 and u = 2.
// DuplicateKey inserts 3 and then 3 again, so the conflict is with a row the statement itself
// stored one run earlier.
INSTANTIATE_TEST_SUITE_P(
    Inserts, CompiledInsertEquivalence,
    ::testing::Values(
        InsertCase{"Parameters",
                   "INSERT INTO k (id, n, m) VALUES ($1, $2, $3)",
                   {{i(5), i(50), i(500)}, {i(6), i(-60), Value::null()}, {i(-7), i(0), i(1)}}},
        InsertCase{"ParametersInTransaction",
                   "INSERT INTO k (id, n, m) VALUES ($1, $2, $3)",
                   {{i(5), i(50), i(500)}, {i(6), i(60), i(600)}},
                   true},
        InsertCase{
            "AllColumnsByPosition", "INSERT INTO k VALUES ($1, $2, $3)", {{i(3), i(4), i(5)}}},
        InsertCase{"LiteralBesideParameters",
                   "INSERT INTO k (id, n, m) VALUES ($1, 5, $2)",
                   {{i(3), i(4)}, {i(4), i(8)}}},
        InsertCase{"Literals", "INSERT INTO k VALUES (3, 4, NULL)", {{}}},
        InsertCase{"ColumnsOutOfOrder",
                   "INSERT INTO k (m, id) VALUES ($1, $2)",
                   {{i(9), i(3)}, {i(8), i(4)}}},
        InsertCase{"DuplicateKey",
                   "INSERT INTO k (id, n) VALUES ($1, $2)",
                   {{i(1), i(0)}, {i(3), i(0)}, {i(3), i(1)}}},
        InsertCase{"NullKey", "INSERT INTO k (id, n) VALUES ($1, $2)", {{Value::null(), i(1)}}},
        InsertCase{"RealKey",
                   "INSERT INTO k (id, n) VALUES ($1, $2)",
                   {{Value::real(3.0), i(1)}, {Value::real(3.5), i(1)}}},
        InsertCase{"TextKey",
                   "INSERT INTO k (id, n) VALUES ($1, $2)",
                   {{Value::text("4"), i(1)}, {Value::text("x"), i(1)}}},
        InsertCase{"WrongTypesForAValue",
                   "INSERT INTO k (id, n) VALUES ($1, $2)",
                   {{i(3), Value::text("12")},
                    {i(4), Value::real(2.0)},
                    {i(5), Value::boolean(true)},
                    {i(6), Value::text("x")},
                    {i(7), Value::real(2.5)}}},
        InsertCase{"NullIntoNotNull",
                   "INSERT INTO nn (id, n) VALUES ($1, $2)",
                   {{i(1), Value::null()}, {i(2), i(2)}}},
        InsertCase{"NullLiteralIntoNotNull", "INSERT INTO nn (id, n) VALUES ($1, NULL)", {{i(1)}}},
        InsertCase{"MissingNotNull", "INSERT INTO nn (id) VALUES ($1)", {{i(1)}}},
        InsertCase{"TooFewParameters", "INSERT INTO k (id, n) VALUES ($1, $2)", {{i(3)}}},
        InsertCase{"MultiRowValues",
                   "INSERT INTO k (id, n) VALUES ($1, 1), ($2, 2)",
                   {{i(3), i(4)}, {i(5), i(5)}}},
        InsertCase{"Returning",
                   "INSERT INTO k (id, n) VALUES ($1, $2) RETURNING id, n + 1",
                   {{i(3), i(4)}}},
        InsertCase{"ForeignKeyPresentAndMissing",
                   "INSERT INTO c (id, pid, n) VALUES ($1, $2, $3)",
                   {{i(1), i(1), i(0)}, {i(2), i(1), i(0)}, {i(3), i(9), i(0)}, {i(4), i(2), i(0)}},
                   true},
        InsertCase{"ForeignKeyNull",
                   "INSERT INTO c (id, pid, n) VALUES ($1, $2, $3)",
                   {{i(1), Value::null(), i(0)}}},
        InsertCase{"NamedForeignKey",
                   "INSERT INTO cn (id, pid) VALUES ($1, $2)",
                   {{i(1), i(2)}, {i(2), i(7)}}},
        InsertCase{"DeferredForeignKey",
                   "INSERT INTO dc (id, pid) VALUES ($1, $2)",
                   {{i(1), i(2)}, {i(2), i(7)}}},
        InsertCase{"GeneratedColumns",
                   "INSERT INTO g (id, a, b) VALUES ($1, $2, $3)",
                   {{i(1), i(4), i(5)}, {i(2), i(-3), Value::null()}}},
        InsertCase{
            "GeneratedFromLiterals", "INSERT INTO g (id, a, b) VALUES ($1, 3, 10)", {{i(1)}}},
        InsertCase{"GeneratedOverflow",
                   "INSERT INTO g (id, a, b) VALUES ($1, $2, $3)",
                   {{i(1), i(4611686018427387904), i(0)},
                    {i(2), i(1), i(9223372036854775807)},
                    {i(3), i(1), i(1)}}},
        InsertCase{"IntoGeneratedColumn", "INSERT INTO g VALUES ($1, 1, 2, 3, 4)", {{i(1)}}},
        InsertCase{"VirtualColumn", "INSERT INTO v (id, a) VALUES ($1, $2)", {{i(1), i(2)}}},
        InsertCase{"Default", "INSERT INTO d (id, m) VALUES ($1, $2)", {{i(1), i(2)}}},
        InsertCase{"DefaultOverridden",
                   "INSERT INTO d (id, n, m) VALUES ($1, $2, $3)",
                   {{i(1), i(2), i(3)}}},
        InsertCase{"Check",
                   "INSERT INTO ck (id, n) VALUES ($1, $2)",
                   {{i(1), i(5)}, {i(2), i(-5)}, {i(3), Value::null()}}},
        InsertCase{"PlainIndex",
                   "INSERT INTO ix (id, a, b) VALUES ($1, $2, $3)",
                   {{i(1), i(7), i(8)}, {i(2), i(7), i(8)}, {i(3), i(-1), Value::null()}}},
        InsertCase{"UniqueIndex",
                   "INSERT INTO ux (id, a) VALUES ($1, $2)",
                   {{i(2), i(200)}, {i(3), i(100)}}},
        InsertCase{"Text", "INSERT INTO tx (id, n, s) VALUES ($1, $2, 'x')", {{i(1), i(2)}}},
        InsertCase{"TextParameter",
                   "INSERT INTO tx (id, n, s) VALUES ($1, $2, $3)",
                   {{i(1), i(2), Value::text("y")}, {i(2), i(2), i(3)}}},
        InsertCase{
            "Trigger", "INSERT INTO tr (id, n) VALUES ($1, $2)", {{i(1), i(2)}, {i(1), i(3)}}},
        InsertCase{"DoNothing",
                   "INSERT INTO k (id, n, m) VALUES ($1, $2, 0) ON CONFLICT DO NOTHING",
                   {{i(1), i(7)}, {i(3), i(7)}, {i(3), i(8)}}},
        InsertCase{"DoNothingOnKey",
                   "INSERT INTO k (id, n, m) VALUES ($1, $2, 0) ON CONFLICT (id) DO NOTHING",
                   {{i(1), i(7)}, {i(3), i(7)}}},
        InsertCase{"DoNothingWithIndex",
                   "INSERT INTO ix (id, a, b) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                   {{i(1), i(1), i(1)}, {i(1), i(2), i(2)}}},
        InsertCase{"DoNothingOnUniqueIndex",
                   "INSERT INTO ux (id, a) VALUES ($1, $2) ON CONFLICT (a) DO NOTHING",
                   {{i(2), i(100)}, {i(3), i(300)}}},
        InsertCase{"CounterUpsert",
                   kUpsert,
                   {{i(1), i(0), i(0)}, {i(3), i(30), Value::null()}, {i(3), i(0), i(0)}},
                   true},
        InsertCase{
            "CounterUpsertNullStays",
            "INSERT INTO k (id, n, m) VALUES ($1, 0, 0) ON CONFLICT (id) DO UPDATE SET m = m + 1",
            {{i(1)}, {i(2)}}},
        InsertCase{"CounterUpsertOverflow", kUpsert, {{i(2), i(0), i(0)}, {i(2), i(0), i(0)}}},
        InsertCase{
            "CounterUpsertCountsDown",
            "INSERT INTO k (id, n, m) VALUES ($1, $2, 0) ON CONFLICT (id) DO UPDATE SET n = n - 3",
            {{i(1), i(0)}, {i(8), i(0)}}},
        InsertCase{"CounterUpsertNullKey", kUpsert, {{Value::null(), i(0), i(0)}}},
        InsertCase{"UpsertWithWhere",
                   "INSERT INTO k (id, n) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET n = n + 1 "
                   "WHERE k.n < 5",
                   {{i(1), i(0)}, {i(2), i(0)}}},
        InsertCase{"UpsertOfReferencedTable",
                   "INSERT INTO p (id, n) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET n = n + 1",
                   {{i(1), i(0)}, {i(3), i(0)}}},
        InsertCase{"UpsertFromExcluded",
                   "INSERT INTO k (id, n) VALUES ($1, $2) ON CONFLICT (id) DO UPDATE SET n = "
                   "excluded.n",
                   {{i(1), i(42)}}},
        InsertCase{"UnknownTable", "INSERT INTO zz (id) VALUES ($1)", {{i(1)}}},
        InsertCase{"UnknownColumn", "INSERT INTO k (id, zz) VALUES ($1, $2)", {{i(1), i(2)}}}),
    [](const auto& info) { return info.param.name; });

// Every table a compiled UPDATE or DELETE may rewrite cell by cell, and those it must
// leave to the general path. `w` holds rows stored before two ADD COLUMNs.
const char* const kUpdateSchema[] = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, m INTEGER, r REAL NOT NULL, "
    "s TEXT, f BOOLEAN NOT NULL, j JSONB)",
    "INSERT INTO t VALUES (1, 1, NULL, 1.5, 'a', true, NULL), (2, 2, 20, 2.5, 'bb', false, NULL), "
    "(3, 3, 30, 0.0, NULL, true, NULL), (4, 9223372036854775807, 40, 4.0, 'dddd', false, NULL), "
    "(5, 5, 50, 5.5, 'e', true, NULL)",
    "CREATE TABLE g (id INTEGER PRIMARY KEY, a INTEGER NOT NULL, b INTEGER, "
    "s INTEGER GENERATED ALWAYS AS (a * 3 + 1) STORED, u INTEGER GENERATED ALWAYS AS (a + b) "
    "STORED)",
    "INSERT INTO g (id, a, b) VALUES (1, 1, 10), (2, 2, NULL), (3, 3, 30)",
    "CREATE TABLE gs (id INTEGER PRIMARY KEY, a INTEGER NOT NULL, "
    "d INTEGER NOT NULL GENERATED ALWAYS AS (a * 2) STORED)",
    "INSERT INTO gs (id, a) VALUES (1, 1), (2, 2), (3, 3)",
    "CREATE TABLE gv (id INTEGER PRIMARY KEY, a INTEGER, w INTEGER GENERATED ALWAYS AS (a * 2) "
    "VIRTUAL)",
    "INSERT INTO gv (id, a) VALUES (1, 1), (2, 2)",
    "CREATE TABLE gn (id INTEGER PRIMARY KEY, a INTEGER, "
    "h INTEGER NOT NULL GENERATED ALWAYS AS (NULLIF(a, 0)) VIRTUAL)",
    "INSERT INTO gn (id, a) VALUES (1, 1), (2, 2)",
    "CREATE TABLE w (id INTEGER PRIMARY KEY, a INTEGER NOT NULL)",
    "INSERT INTO w VALUES (1, 1), (2, 2), (3, 3)",
    "ALTER TABLE w ADD COLUMN c INTEGER DEFAULT 7",
    "ALTER TABLE w ADD COLUMN d TEXT DEFAULT 'x'",
    "INSERT INTO w VALUES (4, 4, 40, 'y')",
    "CREATE TABLE tk (id TEXT PRIMARY KEY, n INTEGER NOT NULL)",
    "INSERT INTO tk VALUES ('a', 1), ('b', 2), ('c', 3)",
    "CREATE TABLE c2 (a INTEGER, b INTEGER, n INTEGER NOT NULL, PRIMARY KEY (a, b))",
    "INSERT INTO c2 VALUES (1, 1, 1), (1, 2, 2), (2, 1, 3)",
    "CREATE TABLE ck (id INTEGER PRIMARY KEY, n INTEGER CHECK (n > 0))",
    "INSERT INTO ck VALUES (1, 1), (2, 2)",
    "CREATE TABLE ix (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER)",
    "CREATE INDEX ix_a ON ix (a, b)",
    "INSERT INTO ix VALUES (1, 1, 1), (2, 2, 2)",
    "CREATE TABLE ux (id INTEGER PRIMARY KEY, a INTEGER UNIQUE)",
    "INSERT INTO ux VALUES (1, 100), (2, 200)",
    "CREATE TABLE p (id INTEGER PRIMARY KEY, n INTEGER)",
    "INSERT INTO p VALUES (1, 10), (2, 20)",
    "CREATE TABLE fc (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES p (id), n INTEGER)",
    "INSERT INTO fc VALUES (1, 1, 0)",
    "CREATE TABLE tr (id INTEGER PRIMARY KEY, n INTEGER)",
    "INSERT INTO tr VALUES (1, 1), (2, 2)",
    "CREATE TABLE log (id INTEGER PRIMARY KEY, n INTEGER)",
    "CREATE TRIGGER tr_log AFTER UPDATE ON tr FOR EACH ROW BEGIN "
    "INSERT INTO log VALUES (NEW.id, NEW.n); END",
    "CREATE VIEW tv AS SELECT id, n FROM t",
};
// Lists the tables of the schema but not the view tv, which has no rows of its own: an update
// through it would show in t. log is there to catch the rows the trigger on tr writes.
const char* const kUpdateTables[] = {"t",  "g",  "gs", "gv", "gn", "w",  "tk", "c2",
                                     "ck", "ix", "ux", "p",  "fc", "tr", "log"};
const char* const kUpdateTrees[] = {"__idx_ix_ix_a"};

// Same procedure as the INSERT suite, over tables that already hold rows. Comparing stored bytes
// is most telling here, since a cell-by-cell rewrite has to produce the very row that a full
// re-encoding would.
class CompiledUpdateEquivalence : public InsertTest,
                                  public ::testing::WithParamInterface<InsertCase> {
 protected:
  std::vector<std::string> run_on(const StatementHandlers& handlers, std::string file) {
    Fresh fresh = fresh_connection(handlers, file, kUpdateSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    std::vector<std::string> seen;
    if (GetParam().in_transaction) seen.push_back(outcome_text(c.execute("BEGIN", {})));
    // The runs share one database, so a later parameter list works on the values the earlier one
    // left. InPlaceByParameters multiplies m by 3 for the ids above 1 and then by the text '2' for
    // those above 3, which also checks how a parameter of another kind is converted.
    for (const auto& params : GetParam().runs) {
      seen.push_back(outcome_text(c.execute(GetParam().sql, params)));
    }
    if (GetParam().in_transaction) {
      // A statement after the first: a failure may have left the transaction refusing.
      seen.push_back(outcome_text(c.execute("SELECT COUNT(*) FROM t", {})));
      // Whether COMMIT succeeds after a failed statement, and which changes it makes permanent, is
      // compared through this outcome and the table dumps after it.
      seen.push_back(outcome_text(c.execute("COMMIT", {})));
    }
    for (const char* table : kUpdateTables) {
      seen.push_back(outcome_text(c.execute(fmt::format("SELECT * FROM {}", table), {})));
    }
    std::vector<std::string> trees(std::begin(kUpdateTables), std::end(kUpdateTables));
    trees.insert(trees.end(), std::begin(kUpdateTrees), std::end(kUpdateTrees));
    for (const std::string& tree : trees) {
      std::string bytes = tree + ":";
      // For an update that fails halfway through a range, this is where a partial change would
      // appear: the bytes of rows rewritten before the failing one have to match what the
      // interpreted path leaves.
      for (const auto& [key, value] : stored_entries(*fresh.db, tree)) {
        bytes += fmt::format("{:02x}={:02x};", fmt::join(key, ""), fmt::join(value, ""));
      }
      seen.push_back(bytes);
    }
    return seen;
  }
};

TEST_P(CompiledUpdateEquivalence, SameOutcomesRowsAndBytes) {
  std::vector<std::string> compiled = run_on(insert_test_handlers(), "compiled.db");
  std::vector<std::string> interpreted = run_on(interpreted_test_handlers(), "interpreted.db");
  EXPECT_EQ(compiled, interpreted);
}

// Replaces values of one or two characters, so the row grows from a few bytes to more than 5000.
// The rewritten row can therefore not simply take the place of the old one.
const std::string kLongText(5000, 'q');

// InPlaceOverflow shows why order matters: with id > 1, rows 2 and 3 can be increased before row
// 4, which holds the largest integer, fails. The changes to 2 and 3 must end as they do on the
// general path, alone and inside a transaction. SwapByKey starts from n = 2 and m = 20 and needs
// both right-hand sides read from the old row; assigning n first and then reading it would leave
// 20 in both. The rows of w stored before ALTER TABLE lack cells that later updates must supply.
INSTANTIATE_TEST_SUITE_P(
    Updates, CompiledUpdateEquivalence,
    ::testing::Values(
        // One key by value.
        InsertCase{"CounterByKey", "UPDATE t SET n = n + 1 WHERE id = $1", {{i(1)}, {i(2)}}},
        InsertCase{"CounterOverflowByKey", "UPDATE t SET n = n + 1 WHERE id = 4", {{}}},
        InsertCase{"SwapByKey", "UPDATE t SET n = m, m = n WHERE id = 2", {{}}},
        InsertCase{"SameColumnTwiceByKey", "UPDATE t SET m = m + 1, m = m * 3 WHERE id = 2", {{}}},
        InsertCase{"NullIntoNotNullByKey", "UPDATE t SET n = m WHERE id = 1", {{}}},
        InsertCase{"NullCounterStaysNull", "UPDATE t SET m = m + $1 WHERE id = $2", {{i(1), i(1)}}},
        InsertCase{
            "TextParameterIntoInteger", "UPDATE t SET n = $1 WHERE id = 2", {{Value::text("12")}}},
        InsertCase{"BadTextIntoInteger", "UPDATE t SET n = $1 WHERE id = 2", {{Value::text("zz")}}},
        InsertCase{"IntegerIntoReal", "UPDATE t SET r = n * 2 WHERE id = 2", {{}}},
        InsertCase{"TextGrowsByKey", "UPDATE t SET s = s || 'xyz' WHERE id = 2", {{}}},
        InsertCase{"TextToNullByKey", "UPDATE t SET s = NULL WHERE id = 1", {{}}},
        InsertCase{"NullToTextByKey", "UPDATE t SET s = 'now' WHERE id = 3", {{}}},
        InsertCase{"JsonbByKey", "UPDATE t SET j = '{\"b\": 1, \"a\": [2, 3]}' WHERE id = 2", {{}}},
        InsertCase{
            "OverflowTextByKey", "UPDATE t SET s = $1 WHERE id = 1", {{Value::text(kLongText)}}},
        InsertCase{"AbsentKey", "UPDATE t SET n = 0 WHERE id = $1", {{i(99)}}},
        InsertCase{"RealKey", "UPDATE t SET n = 0 WHERE id = $1", {{Value::real(2.0)}}},
        InsertCase{"FractionalKey", "UPDATE t SET n = 0 WHERE id = 2.5", {{}}},
        InsertCase{"MissingParameter", "UPDATE t SET n = $2 WHERE id = $1", {{i(1)}}},
        InsertCase{
            "ReturningAll", "UPDATE t SET n = n + 1, s = 'r' WHERE id = 2 RETURNING *", {{}}},
        InsertCase{"ReturningSwapped",
                   "UPDATE t SET n = m, m = n WHERE id = $1 RETURNING m, n AS nn, id",
                   {{i(2)}}},
        InsertCase{"ReturningAbsentKey", "UPDATE t SET n = 0 WHERE id = 99 RETURNING id, n", {{}}},
        InsertCase{"ReturningExpression", "UPDATE t SET n = 0 WHERE id = 2 RETURNING n + 1", {{}}},
        InsertCase{"ReturningGenerated", "UPDATE g SET a = 7 WHERE id = 2 RETURNING *", {{}}},
        InsertCase{"TextKey", "UPDATE tk SET n = n + 1 WHERE id = 'b'", {{}}},
        // An exact key lookup.
        InsertCase{"CompositeKey", "UPDATE c2 SET n = n * 10 WHERE a = 1 AND b = 2", {{}}},
        // The in-place range.
        InsertCase{"InPlaceRange",
                   "UPDATE t SET n = n - 1, r = r * 2, f = NOT f WHERE id >= 2 AND id < 4",
                   {{}}},
        InsertCase{"InPlaceNullableCounter", "UPDATE t SET m = m + 1 WHERE id <= 3", {{}}},
        InsertCase{"InPlaceByParameters",
                   "UPDATE t SET m = m * $1 WHERE id > $2",
                   {{i(3), i(1)}, {Value::text("2"), i(3)}}},
        InsertCase{"InPlaceOverflow", "UPDATE t SET n = n + 1 WHERE id > 1", {{}}},
        InsertCase{
            "InPlaceOverflowInTransaction", "UPDATE t SET n = n + 1 WHERE id > 1", {{}}, true},
        InsertCase{"InPlaceGenerated", "UPDATE gs SET a = a + 5 WHERE id >= 2", {{}}},
        InsertCase{"InPlaceWidened", "UPDATE w SET a = a + 1 WHERE id >= 2", {{}}},
        InsertCase{"TextKeyRange", "UPDATE tk SET n = n + 1 WHERE id > 'a'", {{}}},
        // The collected range and the collected walk.
        InsertCase{"CollectedRange", "UPDATE t SET s = s || 'z' WHERE id > 1 AND id <= 4", {{}}},
        InsertCase{"CollectedRangeFiltered", "UPDATE t SET m = 0 WHERE id > 1 AND n < 4", {{}}},
        InsertCase{"CollectedOverflowRows",
                   "UPDATE t SET s = $1 WHERE id >= 2 AND id <= 3",
                   {{Value::text(kLongText)}}},
        InsertCase{"WholeTable", "UPDATE t SET m = id * 100", {{}}},
        InsertCase{"WholeTableNotNull", "UPDATE t SET n = m", {{}}},
        InsertCase{"FilteredWalk", "UPDATE t SET m = 1 WHERE s IS NULL OR n = 2", {{}}},
        InsertCase{"FilterNullRejects", "UPDATE t SET m = 7 WHERE m > 25", {{}}},
        InsertCase{"InList", "UPDATE t SET m = -1 WHERE id IN (1, 3, 9)", {{}}},
        InsertCase{"GeneratedRecomputed", "UPDATE g SET a = a + 1", {{}}},
        InsertCase{"GeneratedTwoSets", "UPDATE g SET a = 5, b = NULL WHERE id >= 1", {{}}},
        InsertCase{"GeneratedFromOtherColumn", "UPDATE g SET b = a WHERE id = 2", {{}}},
        InsertCase{"WidenedWalk", "UPDATE w SET c = c + 1", {{}}},
        InsertCase{"WidenedReturning", "UPDATE w SET a = 0 WHERE id = 1 RETURNING *", {{}}},
        // Left to the general path, compiled or not.
        InsertCase{"KeyAssigned", "UPDATE t SET id = 9 WHERE id = 1", {{}}},
        InsertCase{"UnknownColumn", "UPDATE t SET zz = 0 WHERE id = 1", {{}}},
        InsertCase{"GeneratedColumnAssigned", "UPDATE g SET s = 0 WHERE id = 1", {{}}},
        InsertCase{"VirtualColumnRead", "UPDATE gv SET a = w + 1 WHERE id = 1", {{}}},
        InsertCase{"NotNullVirtualByKey", "UPDATE gn SET a = 0 WHERE id = 1", {{}}},
        InsertCase{"NotNullVirtualWalk", "UPDATE gn SET a = a - 1", {{}}},
        InsertCase{"Subquery", "UPDATE t SET m = (SELECT MAX(n) FROM p) WHERE id = 2", {{}}},
        InsertCase{"Check", "UPDATE ck SET n = n - 1 WHERE id = $1", {{i(2)}, {i(1)}}},
        InsertCase{"Index", "UPDATE ix SET a = a + 1 WHERE id >= 1", {{}}},
        InsertCase{"Unique", "UPDATE ux SET a = 100 WHERE id = 2", {{}}},
        InsertCase{"ForeignKeyChild", "UPDATE fc SET pid = 9 WHERE id = 1", {{}}},
        InsertCase{"ReferencedParent", "UPDATE p SET n = n + 1 WHERE id = 1", {{}}},
        InsertCase{"Trigger", "UPDATE tr SET n = n + 1 WHERE id = 2", {{}}},
        InsertCase{"View", "UPDATE tv SET n = 0 WHERE id = 1", {{}}},
        // DELETE by key with RETURNING.
        InsertCase{"DeleteReturning", "DELETE FROM t WHERE id = $1 RETURNING *", {{i(2)}, {i(2)}}},
        InsertCase{
            "DeleteReturningColumns", "DELETE FROM t WHERE id = 3 RETURNING s AS x, id", {{}}},
        InsertCase{"DeleteReturningWidened", "DELETE FROM w WHERE id = 2 RETURNING d, c", {{}}},
        InsertCase{"DeleteReturningVirtual", "DELETE FROM gv WHERE id = 1 RETURNING *", {{}}},
        InsertCase{"DeleteRangeReturning", "DELETE FROM t WHERE id > 3 RETURNING id", {{}}}),
    [](const auto& info) { return info.param.name; });

// Turns one operation into a short text for the expected strings below. Parameter numbers are
// stored from zero and printed from one, to match the SQL: param 1 with a = 3 and b = 1 reads "$2
// x 3 + 1", the operation for the generated column a * 3 + 1 when a is given by $2.
std::string describe_op(const RowOp& op) {
  switch (op.kind) {
    case RowOp::Kind::CopyParam:
      return fmt::format("copy ${}", op.param + 1);
    case RowOp::Kind::WriteConstant:
      return fmt::format("write {}", op.a);
    case RowOp::Kind::AddParams:
      return fmt::format("add ${} ${}", op.param + 1, op.param2 + 1);
    case RowOp::Kind::LinearParam:
      return fmt::format("${} x {} + {}", op.param + 1, op.a, op.b);
  }
  // Reached when the kind has no case above. The "?" then fails the comparison with an expected
  // program, so a new kind of operation needs a case here before it can be tested.
  return "?";
}

// "none", or the program: its key parameter, operations, checks, entries and mode.
std::string describe_program(const std::optional<TrivialInsertProgram>& program) {
  // An empty optional means that the statement does not qualify for a trivial program, which the
  // case table writes as "none".
  if (!program) return "none";
  std::vector<std::string> ops;
  for (const RowOp& op : program->ops) ops.push_back(describe_op(op));
  std::vector<std::string> checks;
  for (const ParentKeyCheck& check : program->fk_checks) {
    // These parameter numbers are printed as stored, from zero, unlike those of the operations. In
    // the ForeignKey case pid comes from $2, so the operation reads "copy $2" but the check reads
    // "p(1)".
    checks.push_back(fmt::format("{}({})", check.parent, fmt::join(check.params, ",")));
  }
  std::vector<std::string> entries;
  for (const IndexEntrySpec& entry : program->index_entries) entries.push_back(entry.tree);
  // Indexed by the numeric value of the conflict kind, so the names must stay in the order of its
  // enumerators. A new kind added in the middle would shift the labels, and one added at the end
  // would need a name here.
  const char* modes[] = {"plain", "do nothing", "do update"};
  // The parts appear in a fixed order, separated by semicolons, and empty lists still leave their
  // brackets. The number of counters is added only when there are some: CounterUpsert supplies n
  // and m as literals and so has no operations, giving "key $1; ; fk []; idx []; do update 1".
  return fmt::format("key ${}; {}; fk [{}]; idx [{}]; {}{}", program->pk_param + 1,
                     fmt::join(ops, ", "), fmt::join(checks, " "), fmt::join(entries, " "),
                     modes[static_cast<int>(program->conflict.kind)],
                     program->conflict.counters.empty()
                         ? ""
                         : fmt::format(" {}", program->conflict.counters.size()));
}

// program is the exact text that describe_program must return, so a case pins the operations,
// their order and the conflict mode all at once, not merely whether a program exists.
struct ProgramCase {
  std::string name;
  std::string sql;
  std::string program;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  *os << c.sql;
}

class TrivialPrograms : public InsertTest, public ::testing::WithParamInterface<ProgramCase> {};

// Adds tables the shared schema lacks: text that can be a parameter or a literal, a partial index,
// an index on an expression, and a generated column that is NOT NULL. They are created here and
// not in the shared list, so the equivalence suite does not have to dump them.
TEST_P(TrivialPrograms, AreBuiltForTheirShapes) {
  for (const char* sql : kInsertSchema) run(sql);
  run("CREATE TABLE ti (id INTEGER PRIMARY KEY, n INTEGER, s TEXT)");
  run("CREATE TABLE pi (id INTEGER PRIMARY KEY, n INTEGER)");
  run("CREATE INDEX pi_n ON pi (n) WHERE n > 0");
  run("CREATE TABLE ei (id INTEGER PRIMARY KEY, n INTEGER)");
  run("CREATE INDEX ei_n ON ei ((n + 1))");
  run("CREATE TABLE gn (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER NOT NULL, "
      "g INTEGER NOT NULL GENERATED ALWAYS AS (a * 2) STORED)");
  Statement statement = parsed(GetParam().sql);
  auto compiled = CompiledInsert::compile(conn->catalog(), *statement.get_if<InsertStmt>());
  // Required for the "none" cases too. They are statements that do have a compiled plan but not a
  // trivial program, which is a different thing from a statement that could not be planned.
  ASSERT_TRUE(compiled->has_plan());
  EXPECT_EQ(describe_program(compiled->plan()->trivial_program), GetParam().program);
  // The flag repeats what the optional says, and other code may ask either one. This keeps the two
  // from drifting apart for each shape in the table.
  EXPECT_EQ(compiled->plan()->trivial, compiled->plan()->trivial_program.has_value());
}

// Literals are worked out at compile time. With a = 2 in table g, the column a * 3 + 1 becomes
// "write 7", and a + b with b from $2 becomes "$2 x 1 + 2"; with b = 10 as well it is "write 12".
// A literal given for an ordinary column, such as the 5 in ConstantInTheImage, produces no
// operation, since it is already part of the prepared row. Refused shapes include those with a
// CHECK, a DEFAULT, a trigger, a unique index or RETURNING.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TrivialPrograms,
    ::testing::Values(
        ProgramCase{"OneCopy", "INSERT INTO nn (id, n) VALUES ($1, $2)",
                    "key $1; copy $2; fk []; idx []; plain"},
        ProgramCase{"ConstantInTheImage", "INSERT INTO k (id, n, m) VALUES ($1, 5, $2)",
                    "key $1; copy $2; fk []; idx []; plain"},
        ProgramCase{"LiteralKey", "INSERT INTO nn (id, n) VALUES (7, $1)", "none"},
        ProgramCase{"KeyNotSupplied", "INSERT INTO k (n, m) VALUES ($1, $2)", "none"},
        ProgramCase{"TextParameter", "INSERT INTO ti (id, n, s) VALUES ($1, $2, $3)", "none"},
        ProgramCase{"TextLiteral", "INSERT INTO ti (id, n, s) VALUES ($1, $2, 'x')",
                    "key $1; copy $2; fk []; idx []; plain"},
        ProgramCase{"Scaled", "INSERT INTO g (id, a, b) VALUES ($1, $2, $3)",
                    "key $1; copy $2, copy $3, $2 x 3 + 1, add $2 $3; fk []; idx []; plain"},
        ProgramCase{"ScaledConstant", "INSERT INTO g (id, a, b) VALUES ($1, 2, $2)",
                    "key $1; copy $2, write 7, $2 x 1 + 2; fk []; idx []; plain"},
        ProgramCase{"SumOfConstants", "INSERT INTO g (id, a, b) VALUES ($1, 2, 10)",
                    "key $1; write 7, write 12; fk []; idx []; plain"},
        ProgramCase{"NotNullGeneratedFromNullable", "INSERT INTO gn (id, a, b) VALUES ($1, $2, $3)",
                    "none"},
        ProgramCase{"NotNullGeneratedFromNotNull", "INSERT INTO gn (id, a, b) VALUES ($1, $3, $2)",
                    "none"},
        // A VIRTUAL column nothing reads stays NULL in the image.
        ProgramCase{"VirtualColumn", "INSERT INTO v (id, a) VALUES ($1, $2)",
                    "key $1; copy $2; fk []; idx []; plain"},
        ProgramCase{"Default", "INSERT INTO d (id, n, m) VALUES ($1, $2, $3)", "none"},
        ProgramCase{"Check", "INSERT INTO ck (id, n) VALUES ($1, $2)", "none"},
        ProgramCase{"Trigger", "INSERT INTO tr (id, n) VALUES ($1, $2)", "none"},
        ProgramCase{"Returning", "INSERT INTO nn (id, n) VALUES ($1, $2) RETURNING id", "none"},
        ProgramCase{"TwoRows", "INSERT INTO nn (id, n) VALUES ($1, $2), ($3, $4)", "none"},
        ProgramCase{"ColumnLeftOut", "INSERT INTO k (id, n) VALUES ($1, $2)", "none"},
        ProgramCase{"ForeignKey", "INSERT INTO c (id, pid, n) VALUES ($1, $2, $3)",
                    "key $1; copy $2, copy $3; fk [p(1)]; idx [__idx_c___fk_c_0]; plain"},
        ProgramCase{"DeferredForeignKey", "INSERT INTO dc (id, pid) VALUES ($1, $2)", "none"},
        ProgramCase{"ForeignKeyFromLiteral", "INSERT INTO c (id, pid, n) VALUES ($1, 1, $2)",
                    "none"},
        ProgramCase{"PlainIndex", "INSERT INTO ix (id, a, b) VALUES ($1, $2, $3)",
                    "key $1; copy $2, copy $3; fk []; idx [__idx_ix_ix_a]; plain"},
        ProgramCase{"UniqueIndex", "INSERT INTO ux (id, a) VALUES ($1, $2)", "none"},
        ProgramCase{"PartialIndex", "INSERT INTO pi (id, n) VALUES ($1, $2)", "none"},
        ProgramCase{"ExpressionIndex", "INSERT INTO ei (id, n) VALUES ($1, $2)", "none"},
        ProgramCase{"DoNothing",
                    "INSERT INTO k (id, n, m) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                    "key $1; copy $2, copy $3; fk []; idx []; do nothing"},
        ProgramCase{"DoNothingWithIndex",
                    "INSERT INTO ix (id, a, b) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING", "none"},
        ProgramCase{"DoNothingWithForeignKey",
                    "INSERT INTO c (id, pid, n) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                    "none"},
        ProgramCase{"CounterUpsert",
                    "INSERT INTO k (id, n, m) VALUES ($1, 1, 0) ON CONFLICT (id) DO UPDATE SET "
                    "n = n + 1",
                    "key $1; ; fk []; idx []; do update 1"},
        ProgramCase{"CounterUpsertWithWhere",
                    "INSERT INTO k (id, n, m) VALUES ($1, 1, 0) ON CONFLICT (id) DO UPDATE SET "
                    "n = n + 1 WHERE k.n > 0",
                    "none"},
        ProgramCase{"UpsertOfReferencedTable",
                    "INSERT INTO p (id, n) VALUES ($1, 1) ON CONFLICT (id) DO UPDATE SET n = n + 1",
                    "none"},
        ProgramCase{"ParameterPastTheLimit", "INSERT INTO nn (id, n) VALUES ($1, $300)", "none"}),
    [](const auto& info) { return info.param.name; });

// The flags tell the caller what it has to prepare before running the statement. A wrong "not
// needed" would be the dangerous answer, so the test covers the shapes at the border: trivial
// statements that still need the context, one with a default, and one without a plan.
TEST_F(InsertTest, CompiledInsertFlagsTellTheRunnerWhatTheRunReads) {
  for (const char* sql : kInsertSchema) run(sql);
  auto compile = [&](std::string_view sql) {
    Statement statement = parsed(sql);
    return CompiledInsert::compile(conn->catalog(), *statement.get_if<InsertStmt>());
  };
  // The simplest shape: two parameters into a table with no index, no references and no conflict
  // clause. It runs without a statement context, yet it still asks for the statement clock, so the
  // two needs are independent of each other.
  auto plain = compile("INSERT INTO nn (id, n) VALUES ($1, $2)");
  EXPECT_TRUE(plain->runs_without_statement_context());
  EXPECT_FALSE(plain->needs_parameter_context());
  EXPECT_FALSE(plain->reads_statement_context());
  EXPECT_TRUE(plain->needs_statement_clock());
  // A table that others reference, an ON CONFLICT clause and an index keep the context.
  for (const char* sql : {"INSERT INTO p (id, n) VALUES ($1, $2)",
                          "INSERT INTO k (id, n, m) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                          "INSERT INTO ix (id, a, b) VALUES ($1, $2, $3)"}) {
    // All three have a trivial program, so being trivial is not enough to run without the
    // statement context. They do not need the parameter context either, which shows that these
    // flags cannot be derived from one another.
    auto compiled = compile(sql);
    EXPECT_TRUE(compiled->plan()->trivial) << sql;
    EXPECT_FALSE(compiled->runs_without_statement_context()) << sql;
    EXPECT_FALSE(compiled->needs_parameter_context()) << sql;
  }
  // The column n is left out, so its DEFAULT has to be supplied, and the statement asks for the
  // parameter context even though that default is the constant 7.
  auto with_default = compile("INSERT INTO d (id, m) VALUES ($1, $2)");
  EXPECT_TRUE(with_default->needs_parameter_context());
  EXPECT_FALSE(with_default->runs_without_statement_context());
  // With no plan the answers fall to the cautious side: the parameter context is needed and the
  // statement context may not be skipped, because the general executor will handle the statement
  // and report the unknown table.
  auto into_unknown = compile("INSERT INTO zz (id) VALUES ($1)");
  EXPECT_FALSE(into_unknown->has_plan());
  EXPECT_TRUE(into_unknown->needs_parameter_context());
  EXPECT_FALSE(into_unknown->runs_without_statement_context());
}

// Looks inside the plan. value_slots says where each value comes from, a parameter or a constant,
// and exists only when each value can be settled that way at compile time. The row template is a
// separate matter that depends on the table's columns.
TEST_F(InsertTest, CompiledInsertValueSlotsAndRowTemplate) {
  for (const char* sql : kInsertSchema) run(sql);
  auto plan_of = [&](std::string_view sql) {
    Statement statement = parsed(sql);
    return CompiledInsert::compile(conn->catalog(), *statement.get_if<InsertStmt>())->plan();
  };
  // One slot of each sort. $2 is stored as index 1, since parameters count from zero inside the
  // plan; 12 and NULL become constants. NULL is acceptable because m is nullable. std::get throws
  // if a slot holds the other alternative, which fails the test at that line.
  auto slots = plan_of("INSERT INTO k (id, n, m) VALUES ($2, 12, NULL)");
  ASSERT_TRUE(slots && slots->value_slots);
  ASSERT_EQ(slots->value_slots->size(), 3u);
  const auto& key = std::get<ValueSlot::Parameter>((*slots->value_slots)[0].node);
  EXPECT_EQ(key.index, 1u);
  const auto& literal = std::get<ValueSlot::Constant>((*slots->value_slots)[1].node);
  EXPECT_EQ(literal.value.as_integer(), 12);
  EXPECT_TRUE(std::get<ValueSlot::Constant>((*slots->value_slots)[2].node).value.is_null());
  EXPECT_TRUE(slots->prepared.row_template.has_value());

  // Four reasons for having no slots: more than one row, a NULL literal for a NOT NULL column, a
  // text literal for an integer column, and an expression that is not a literal. The second and
  // third have to fail or convert in the ordinary way when the statement runs, so they are not
  // settled here.
  EXPECT_FALSE(plan_of("INSERT INTO k (id, n) VALUES (1, 2), (3, 4)")->value_slots);
  EXPECT_FALSE(plan_of("INSERT INTO nn (id, n) VALUES ($1, NULL)")->value_slots);
  EXPECT_FALSE(plan_of("INSERT INTO k (id, n) VALUES ($1, 'x')")->value_slots);
  EXPECT_FALSE(plan_of("INSERT INTO k (id, n) VALUES ($1, 1 + 1)")->value_slots);
  // One TEXT column leaves no template.
  EXPECT_FALSE(plan_of("INSERT INTO tx (id, n) VALUES ($1, $2)")->prepared.row_template);
}

// The scan stage of a compiled SELECT over one table against the same statement run by
// the general executor: equal column names, values (with their kinds) and errors, on
// the first run and the cached one, after a write and after a catalog change between
// runs, and inside BEGIN after a write of the transaction's own; and which stage the
// planner gives each statement shape, with the columns a planned scan reads.
namespace scan_stage {

// The tables cover the ways a scan can reach its rows: t by key or through the index t_a, c by a
// composite key, nc by a key with a collation, g with a computed column, and v as a view. NULLs in
// a, b and s let filters meet unknown values.
constexpr const char* kSchema[] = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, s TEXT)",
    "INSERT INTO t VALUES (1, 1, 10, 'a'), (2, 2, NULL, 'b'), (3, 2, 30, NULL), "
    "(4, 3, 40, 'd'), (5, 5, 50, 'e'), (6, NULL, 60, 'f'), (7, 2, 70, 'g')",
    "CREATE INDEX t_a ON t (a)",
    "CREATE TABLE c (x INTEGER, y INTEGER, v TEXT, PRIMARY KEY (x, y))",
    "INSERT INTO c VALUES (1, 1, 'p'), (1, 2, 'q'), (2, 1, 'r')",
    "CREATE TABLE nc (k TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER)",
    "INSERT INTO nc VALUES ('a', 1), ('B', 2)",
    "CREATE TABLE g (id INTEGER PRIMARY KEY, a INTEGER, "
    "d INTEGER GENERATED ALWAYS AS (a * 2) VIRTUAL)",
    "INSERT INTO g (id, a) VALUES (1, 2), (2, -5)",
    "CREATE VIEW v AS SELECT id, a FROM t WHERE a > 1",
};

// Between runs: a committed write the next run must see, then a catalog change.
constexpr const char* kWrite = "UPDATE t SET a = a + 1, s = 'w' WHERE id IN (2, 4)";
// Creates an index on the column b, which several filters use. A compiled statement planned before
// this point could keep a plan that no longer fits the catalog, so the runs after it check that
// the answer is still right.
constexpr const char* kCatalogChange = "CREATE INDEX t_b ON t (b)";
// The new row has a = 2, b = 80 and id 8, so it satisfies many of the filters below. A compiled
// scan that read the committed snapshot instead of the transaction's own state would leave it out.
constexpr const char* kOwnWrite = "INSERT INTO t VALUES (8, 2, 80, 'own')";

// The error, or the column names and each value with its kind.
std::string rendered(const SqlResult<ExecutionResult>& result) {
  // Stricter than the renderers above: after the values of a row it prints the numeric tag of each
  // one. An integer 2 and a real 2.0 thus differ even if they are printed alike, and so do a NULL
  // and a text that reads the same.
  if (!result) return "error: " + result.error().message();
  const auto* query = std::get_if<QueryResult>(&result->node);
  if (query == nullptr) return "not a query";
  std::string out;
  for (const std::string& column : query->columns) out += column + ",";
  out += " =";
  for (const Row& row : query->rows) {
    out += " [" + render_row(row) + " kinds";
    for (const Value& value : row) out += " " + std::to_string(static_cast<int>(value.tag()));
    out += "]";
  }
  return out;
}

// Runs a query at four points in the life of a database: at the start, after a commit, after a
// catalog change and inside a transaction with a write of its own. Each time it runs twice, so the
// vector has eight elements, and the second of each pair is where a cached answer would be used.
class CompiledScanEquivalence : public InsertTest,
                                public ::testing::WithParamInterface<StatementCase> {
 protected:
  std::vector<std::string> run_on(const StatementHandlers& handlers, std::string file) {
    Fresh fresh = fresh_connection(handlers, file, kSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    const StatementCase& p = GetParam();
    std::vector<std::string> out;
    auto twice = [&] {
      for (int i = 0; i < 2; ++i) out.push_back(rendered(c.execute(p.sql, p.params)));
    };
    twice();
    // These statements are expected to succeed and are not part of the vector. If one failed on
    // one side, the comparison would go on over different data, so the failure is reported here,
    // where its cause is visible.
    EXPECT_TRUE(c.execute(kWrite, {}).has_value());
    twice();
    EXPECT_TRUE(c.execute(kCatalogChange, {}).has_value());
    twice();
    EXPECT_TRUE(c.execute("BEGIN", {}).has_value());
    EXPECT_TRUE(c.execute(kOwnWrite, {}).has_value());
    // The two runs happen while the transaction is open. The same statement has results cached
    // from the runs before, and neither of these may be answered from them, since the row just
    // inserted is not covered by any commit.
    twice();
    EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
    return out;
  }
};

TEST_P(CompiledScanEquivalence, SameNamesValuesAndErrorsAsTheGeneralPath) {
  std::vector<std::string> compiled = run_on(insert_test_handlers(), "compiled.db");
  std::vector<std::string> interpreted = run_on(interpreted_test_handlers(), "interpreted.db");
  // run_on returns an empty vector when the connection cannot be opened. Two empty vectors are
  // equal, so without this line a failure on both sides would pass as agreement.
  ASSERT_FALSE(compiled.empty());
  EXPECT_EQ(compiled, interpreted);
}

Value i(std::int64_t v) {
  return Value::integer(v);
}

// IndexEquality shows the steps at work. With a = 2 it finds rows 2, 3 and 7 at first; the
// committed write raises a in rows 2 and 4, leaving 3 and 7; the transaction then adds row 8. A
// cached or wrongly scanned answer would show one of the earlier sets. The error cases check that
// a compiled stage reports an unknown name or a failing filter in the same words.
INSTANTIATE_TEST_SUITE_P(
    Statements, CompiledScanEquivalence,
    ::testing::Values(
        StatementCase{"KeyLookup", "SELECT * FROM t WHERE id = $1", {i(4)}},
        StatementCase{"KeyLookupAbsent", "SELECT id, s FROM t WHERE id = 99", {}},
        StatementCase{
            "KeyLookupTextParameter", "SELECT id FROM t WHERE id = $1", {Value::text("4")}},
        StatementCase{"KeyLookupNullParameter", "SELECT id FROM t WHERE id = $1", {Value::null()}},
        StatementCase{"CompositeKeyLookup", "SELECT v FROM c WHERE y = $1 AND x = 1", {i(2)}},
        StatementCase{"CompositeKeyPart", "SELECT v, y FROM c WHERE x = $1", {i(1)}},
        StatementCase{"KeyRange", "SELECT id, a FROM t WHERE id > $1 AND id <= $2", {i(2), i(5)}},
        StatementCase{"IndexEquality", "SELECT id, s FROM t WHERE a = $1", {i(2)}},
        StatementCase{"IndexOnlyColumns", "SELECT a, id FROM t WHERE a >= 2", {}},
        StatementCase{"IndexEqualityAndFilter", "SELECT * FROM t WHERE a = 2 AND b > 40", {}},
        StatementCase{"FilterOnly", "SELECT s, id FROM t WHERE b > $1", {i(15)}},
        StatementCase{"FilterWithOr", "SELECT * FROM t WHERE b < 20 OR s = 'e'", {}},
        StatementCase{"NullTest", "SELECT q.s FROM t q WHERE q.b IS NULL", {}},
        StatementCase{"QualifiedColumns", "SELECT t.id, t.b FROM t WHERE t.a = 2", {}},
        StatementCase{"ColumnTwice", "SELECT b, b, id FROM t WHERE id >= 6", {}},
        StatementCase{"NocaseKey", "SELECT v FROM nc WHERE k = 'A'", {}},
        StatementCase{"VirtualColumnTable", "SELECT d, id FROM g WHERE a > 0", {}},
        StatementCase{"View", "SELECT id FROM v WHERE a > 2", {}},
        StatementCase{"ExpressionList", "SELECT b * 2, s FROM t WHERE id > 4", {}},
        StatementCase{"OrderByLimit", "SELECT id FROM t WHERE a > 0 ORDER BY b DESC LIMIT 3", {}},
        StatementCase{"Distinct", "SELECT DISTINCT a FROM t WHERE a > 0", {}},
        StatementCase{"Subquery", "SELECT id FROM t WHERE a IN (SELECT x FROM c)", {}},
        StatementCase{"NoWhere", "SELECT id, b FROM t", {}},
        StatementCase{"CountOfTable", "SELECT COUNT(*) FROM t", {}},
        StatementCase{"CountOfCompositeKeyTable", "SELECT count(*) FROM C", {}},
        StatementCase{"CountOfView", "SELECT COUNT(*) FROM v", {}},
        StatementCase{"CountOfUnknownTable", "SELECT COUNT(*) FROM missing", {}},
        StatementCase{"UnknownSelectedColumn", "SELECT nope FROM t WHERE id > 1", {}},
        StatementCase{"UnknownFilterColumn", "SELECT id FROM t WHERE nope > 1", {}},
        StatementCase{"UnknownTable", "SELECT id FROM missing WHERE id > 1", {}},
        StatementCase{"AggregateInFilter", "SELECT id FROM t WHERE COUNT(*) > 1", {}},
        StatementCase{"FilterError", "SELECT id FROM t WHERE s + 1 > 0", {}},
        StatementCase{"ParameterBeyondThoseGiven", "SELECT id FROM t WHERE a = $2", {i(1)}}),
    [](const auto& info) { return info.param.name; });

// Unlike the helper of the same name outside this namespace, it reports the SQL text with the
// parser's message and returns an empty statement. The callers then look for a SelectQuery before
// they use it, and that check ends the test in an orderly way.
Statement parsed(std::string_view sql) {
  auto statement = parse_statement(sql, false);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error().message();
    return Statement{};
  }
  return std::move(*statement);
}

// For a plain SELECT only: std::get throws when the body is a compound such as a UNION. The
// reference leads into the statement passed in, so the caller has to keep that statement in a
// variable for as long as it uses the result.
const SelectStmt& select_of(const Statement& statement) {
  return *std::get<Box<SelectStmt>>(statement.get_if<SelectQuery>()->body.node);
}

enum class Stage { Absent, KeyLookup, Planned, CatalogCount };

// needed lists the columns a planned scan reads, as positions in the table counted from zero. It
// is compared only when the stage is a planned scan, so the other cases leave it empty.
struct StageCase {
  std::string name;
  std::string sql;
  Stage stage;
  std::vector<std::size_t> needed = {};  // of a planned scan
};

class AccessPlanning : public InsertTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(AccessPlanning, EachShapeGetsItsStage) {
  for (const char* sql : kSchema) run(sql);
  Statement statement = parsed(GetParam().sql);
  ASSERT_NE(statement.get_if<SelectQuery>(), nullptr);
  CompiledScanStage stage = plan_single_table_access(conn->catalog(), select_of(statement));
  // Translates the alternative held by the variant into the enum of the case table. Whatever is
  // none of the three named scans counts as Absent, so a new alternative would appear as Absent
  // here until it gets a branch.
  Stage got = std::holds_alternative<KeyLookupScan>(stage)      ? Stage::KeyLookup
              : std::holds_alternative<PlannedScan>(stage)      ? Stage::Planned
              : std::holds_alternative<CatalogCountScan>(stage) ? Stage::CatalogCount
                                                                : Stage::Absent;
  EXPECT_EQ(got, GetParam().stage);
  if (const auto* planned = std::get_if<PlannedScan>(&stage)) {
    EXPECT_EQ(planned->needed_columns, GetParam().needed);
  }
  // The compiled statement keeps the stage its planner gave.
  auto compiled = CompiledSelect::compile(conn->catalog(), statement);
  // Compares just which alternative is held, not its contents. It ties the planner called directly
  // above to what the compiled statement really uses, so the case table describes both.
  EXPECT_EQ(compiled->scan_stage().index(), stage.index());
}

// ColumnsInTableOrderOnce selects b, a, b and filters on s and a; the scan needs {1, 2, 3}, each
// column once and in table order, whatever the query's order. CompositeKeyPart gives one of two
// key columns, so it is a planned scan and not a lookup. A NOCASE key is not looked up directly
// either. On table g, with its virtual column, a lookup by key gets a stage but a filtered scan
// does not.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AccessPlanning,
    ::testing::Values(
        StageCase{"NoWhere", "SELECT * FROM t", Stage::Absent},
        StageCase{"CountOfTable", "SELECT count(*) FROM T", Stage::CatalogCount},
        StageCase{"CountOfView", "SELECT COUNT(*) FROM v", Stage::Absent},
        StageCase{"CountWithLimit", "SELECT COUNT(*) FROM t LIMIT 1", Stage::Absent},
        StageCase{"CountWithFilter", "SELECT COUNT(*) FROM t WHERE a > 1", Stage::Absent},
        StageCase{"CountAndMore", "SELECT COUNT(*), 1 FROM t", Stage::Absent},
        StageCase{"LiteralKey", "SELECT * FROM t WHERE id = 5", Stage::KeyLookup},
        StageCase{"ParameterKey", "SELECT s FROM t WHERE $1 = id", Stage::KeyLookup},
        StageCase{"WholeCompositeKey", "SELECT v FROM c WHERE x = 1 AND y = $2", Stage::KeyLookup},
        StageCase{"CompositeKeyPart", "SELECT v FROM c WHERE x = 1", Stage::Planned, {0, 2}},
        StageCase{
            "KeyAndFilter", "SELECT id FROM t WHERE id = 1 AND b > 3", Stage::Planned, {0, 2}},
        StageCase{"ColumnsInTableOrderOnce",
                  "SELECT b, a, b FROM t WHERE s = 'x' AND a > 1",
                  Stage::Planned,
                  {1, 2, 3}},
        StageCase{"Wildcard", "SELECT * FROM t WHERE a > 1", Stage::Planned, {0, 1, 2, 3}},
        StageCase{"NocaseKey", "SELECT v FROM nc WHERE k = 'a'", Stage::Planned, {0, 1}},
        StageCase{"VirtualColumnTableByKey", "SELECT d FROM g WHERE id = 1", Stage::KeyLookup},
        StageCase{"VirtualColumnTable", "SELECT id FROM g WHERE a = 1", Stage::Absent},
        StageCase{"View", "SELECT id FROM v WHERE a > 1", Stage::Absent},
        StageCase{"UnknownTable", "SELECT id FROM missing WHERE id > 1", Stage::Absent},
        StageCase{"UnknownColumn", "SELECT nope FROM t WHERE id > 1", Stage::Absent},
        StageCase{"Expression", "SELECT b * 2 FROM t WHERE a > 1", Stage::Absent},
        StageCase{"OrderBy", "SELECT id FROM t WHERE a > 1 ORDER BY id", Stage::Absent},
        StageCase{"Limit", "SELECT id FROM t WHERE a > 1 LIMIT 2", Stage::Absent},
        StageCase{"Offset", "SELECT id FROM t WHERE a > 1 OFFSET 2", Stage::Absent},
        StageCase{"Distinct", "SELECT DISTINCT a FROM t WHERE a > 1", Stage::Absent},
        StageCase{"GroupBy", "SELECT a FROM t WHERE a > 1 GROUP BY a", Stage::Absent},
        StageCase{"Join", "SELECT t.id FROM t JOIN c ON c.x = t.id WHERE t.a > 1", Stage::Absent},
        StageCase{"Subquery", "SELECT id FROM t WHERE a IN (SELECT x FROM c)", Stage::Absent},
        StageCase{"AggregateInFilter", "SELECT id FROM t WHERE COUNT(*) > 1", Stage::Absent}),
    [](const auto& info) { return info.param.name; });

struct InvertedCase {
  std::string where;
  bool inverted;
};

// The operators @> and @@ count wherever they stand beneath other operators, including AND, NOT,
// IS NULL and IS DISTINCT FROM. Inside a function call they do not, as the coalesce case shows,
// and the reversed containment <@ does not count at all.
TEST(WhereUsesInvertedOperator, FindsContainmentAndPathMatchThroughOperatorsOnly) {
  for (const InvertedCase& c : {
           InvertedCase{"j @> '{\"a\": 1}'", true},
           InvertedCase{"a = 1 AND j @> '[1]'", true},
           InvertedCase{"NOT (j @> '[1]')", true},
           InvertedCase{"(j @> '[1]') IS NULL", true},
           InvertedCase{"(j @> '[1]') IS DISTINCT FROM TRUE", true},
           InvertedCase{"j @@ '$.a == 1'", true},
           InvertedCase{"a BETWEEN 1 AND 2 OR b IS NOT NULL", false},
           InvertedCase{"j <@ '[1]'", false},
           InvertedCase{"coalesce(j @> '[1]', FALSE)", false},
       }) {
    // The condition is wrapped in a SELECT so that the ordinary parser builds its tree. No table
    // is created, because the function looks at the form of the expression and never resolves the
    // names in it.
    Statement statement = parsed("SELECT 1 FROM t WHERE " + c.where);
    const SelectQuery* query = statement.get_if<SelectQuery>();
    ASSERT_NE(query, nullptr) << c.where;
    EXPECT_EQ(where_uses_inverted_operator(*select_of(statement).where_clause), c.inverted)
        << c.where;
  }
}

}  // namespace scan_stage

// The join and set-operation stages of a compiled SELECT against the same statement run
// by the general executor: equal column names, values (with their kinds) and errors on
// the first run and the one after it (whose joined tables or arms come from the stage's
// cache), after committed writes to the joined tables and the arms, after a catalog
// change, and inside BEGIN after writes of the transaction's own; and which statements
// get which stage and keep their results.
namespace join_stage {

// The rows are chosen for awkward matches: k is NULL in one row of a and 10 in two; b has a NULL
// a_id and one that points at the absent row 9; the names differ in letter case under a NOCASE and
// a binary column; m holds numbers as text next to 'x' and NULL. u1 and u2 contain repeated rows,
// which the ALL forms of the set operations must count.
constexpr const char* kSchema[] = {
    "CREATE TABLE a (id INTEGER PRIMARY KEY, k INTEGER, s TEXT COLLATE NOCASE, m TEXT)",
    "INSERT INTO a VALUES (1, 10, 'Ann', '2'), (2, 20, 'bob', 'x'), (3, NULL, 'Cid', NULL), "
    "(4, 10, NULL, '1'), (5, 30, 'eve', '5')",
    "CREATE TABLE b (id INTEGER PRIMARY KEY, a_id INTEGER, name TEXT, v INTEGER)",
    "INSERT INTO b VALUES (1, 1, 'ann', 10), (2, 1, 'ANN', 20), (3, 2, 'Bob', 10), "
    "(4, NULL, 'nul', 30), (5, 9, 'lone', 20), (6, 3, NULL, NULL)",
    "CREATE TABLE c (id INTEGER PRIMARY KEY, b_id INTEGER, t TEXT)",
    "INSERT INTO c VALUES (1, 1, 'c1'), (2, 3, 'c2'), (3, 3, 'c3'), (4, 7, 'c4')",
    "CREATE TABLE tk (code TEXT PRIMARY KEY, n INTEGER)",
    "INSERT INTO tk VALUES ('ann', 1), ('Bob', 2), ('zed', 3)",
    "CREATE TABLE ck (p INTEGER, q INTEGER, w TEXT, PRIMARY KEY (p, q))",
    "INSERT INTO ck VALUES (1, 10, 'w1'), (2, 20, 'w2'), (2, 21, 'w3'), (4, 10, 'w4')",
    "CREATE TABLE u1 (id INTEGER PRIMARY KEY, s TEXT COLLATE NOCASE, n INTEGER, r REAL)",
    "INSERT INTO u1 VALUES (1, 'Abc', 1, 1.0), (2, 'abc', 1, 2.5), (3, NULL, NULL, NULL), "
    "(4, 'x', 2, 2.0), (5, 'x', 2, 2.0), (6, 'x', 2, 3.0)",
    "CREATE TABLE u2 (id INTEGER PRIMARY KEY, s TEXT, n INTEGER, r REAL)",
    "INSERT INTO u2 VALUES (1, 'aBC', 1, 1.0), (2, NULL, NULL, NULL), (3, 'x', 2, 1.0), "
    "(4, 'y ', 3, 4.0), (5, 'x', 2, 2.0)",
};

// Between runs: committed writes to joined tables and arms, then a catalog change, then
// writes of an open transaction.
constexpr const char* kWrites[] = {"INSERT INTO b VALUES (7, 5, 'eve', 40)",
                                   "UPDATE c SET b_id = 2 WHERE id = 4",
                                   "INSERT INTO u2 VALUES (6, 'ABC', 2, 2.0)"};
// The new index covers b.a_id, the column most of the joins use, so after this point a plan made
// earlier meets a table that could now be read in another way.
constexpr const char* kCatalogChange = "CREATE INDEX b_a_id ON b (a_id)";
// One row for a table on each side of the joins and one for a set-operation arm. All of them are
// rolled back, so they may appear in the two runs inside the transaction and nowhere else.
constexpr const char* kOwnWrites[] = {"INSERT INTO b VALUES (8, 4, 'own', 50)",
                                      "INSERT INTO a VALUES (6, 20, 'own', '6')",
                                      "INSERT INTO u1 VALUES (7, 'own', 9, 9.0)"};

// Goes one step further than the scan suite: after ROLLBACK the statement runs twice more. That
// gives ten results, and the last pair must equal the one before BEGIN, so rows of the abandoned
// transaction kept in a stage's cache would be found.
class CompiledJoinEquivalence : public InsertTest,
                                public ::testing::WithParamInterface<StatementCase> {
 protected:
  std::vector<std::string> run_on(const StatementHandlers& handlers, std::string file) {
    Fresh fresh = fresh_connection(handlers, file, kSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    const StatementCase& p = GetParam();
    std::vector<std::string> out;
    auto twice = [&] {
      for (int i = 0; i < 2; ++i) out.push_back(scan_stage::rendered(c.execute(p.sql, p.params)));
    };
    twice();
    // Three commits, each changing a different table: b and c for the joins and u2 for the set
    // operations. Joined tables or arms kept from the two runs before are out of date after this.
    for (const char* sql : kWrites) EXPECT_TRUE(c.execute(sql, {}).has_value()) << sql;
    twice();
    EXPECT_TRUE(c.execute(kCatalogChange, {}).has_value());
    twice();
    EXPECT_TRUE(c.execute("BEGIN", {}).has_value());
    for (const char* sql : kOwnWrites) EXPECT_TRUE(c.execute(sql, {}).has_value()) << sql;
    twice();
    EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
    twice();
    return out;
  }
};

TEST_P(CompiledJoinEquivalence, SameNamesValuesAndErrorsAsTheGeneralPath) {
  std::vector<std::string> compiled = run_on(insert_test_handlers(), "compiled.db");
  std::vector<std::string> interpreted = run_on(interpreted_test_handlers(), "interpreted.db");
  ASSERT_FALSE(compiled.empty());
  EXPECT_EQ(compiled, interpreted);
}

Value i(std::int64_t v) {
  return Value::integer(v);
}

// On the initial rows the inner join on a_id gives 4 rows: b 1 and 2 for a 1, b 3 for a 2 and b 6
// for a 3. The left join adds a 4 and 5, making 6; the right join adds b 4 and 5, also 6; the full
// join adds all four, making 8. NocaseKeys and BinaryKeys differ in the order of the operands,
// because the two columns have different collations.
INSTANTIATE_TEST_SUITE_P(
    Statements, CompiledJoinEquivalence,
    ::testing::Values(
        StatementCase{"InnerOnKey", "SELECT a.id, b.name FROM a JOIN b ON b.a_id = a.id", {}},
        StatementCase{"LeftOnKey", "SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.a_id", {}},
        StatementCase{"RightOnKey", "SELECT a.s, b.id FROM a RIGHT JOIN b ON b.a_id = a.id", {}},
        StatementCase{"FullOnKey", "SELECT a.id, b.id FROM a FULL JOIN b ON b.a_id = a.id", {}},
        StatementCase{"NonKeyColumns", "SELECT a.id, b.id FROM a JOIN b ON a.k = b.v", {}},
        StatementCase{"LeftNonKeyNulls", "SELECT a.id, b.v FROM a LEFT JOIN b ON a.k = b.v", {}},
        StatementCase{"NocaseKeys", "SELECT a.id, b.name FROM a JOIN b ON a.s = b.name", {}},
        StatementCase{"BinaryKeys", "SELECT a.id, b.name FROM a JOIN b ON b.name = a.s", {}},
        StatementCase{
            "TextAgainstIntegerKeys", "SELECT a.id, b.id FROM a JOIN b ON b.a_id = a.m", {}},
        StatementCase{"ResidualCondition",
                      "SELECT a.id, b.v FROM a LEFT JOIN b ON a.id = b.a_id AND b.v > 15",
                      {}},
        StatementCase{"ParameterInOn",
                      "SELECT a.id, b.v FROM a JOIN b ON a.id = b.a_id AND b.v < $1",
                      {i(15)}},
        StatementCase{"NoKeys", "SELECT a.id, b.id FROM a JOIN b ON a.k < b.v", {}},
        StatementCase{"Cross", "SELECT a.id, c.id FROM a CROSS JOIN c WHERE a.id < 3", {}},
        StatementCase{
            "ThreeTables",
            "SELECT a.id, b.id, c.t FROM a JOIN b ON b.a_id = a.id JOIN c ON c.b_id = b.id",
            {}},
        StatementCase{
            "ThirdKeyFromFirst",
            "SELECT a.id, c.t FROM a LEFT JOIN b ON b.a_id = a.id LEFT JOIN c ON c.b_id = a.id",
            {}},
        StatementCase{"TextKeyTable", "SELECT b.id, tk.n FROM b JOIN tk ON tk.code = b.name", {}},
        StatementCase{
            "CompositeKeys", "SELECT a.id, ck.w FROM a JOIN ck ON ck.p = a.id AND ck.q = a.k", {}},
        StatementCase{"FirstKeyByParameter",
                      "SELECT a.s, b.name FROM a JOIN b ON b.a_id = a.id WHERE a.id = $1",
                      {i(1)}},
        StatementCase{"FirstKeyAbsent",
                      "SELECT a.s, b.name FROM a LEFT JOIN b ON b.a_id = a.id WHERE a.id = 99",
                      {}},
        StatementCase{"FirstKeyNotCoercible",
                      "SELECT a.s, b.name FROM a JOIN b ON b.a_id = a.id WHERE a.id = 'x'",
                      {}},
        StatementCase{"FirstKeyTextParameter",
                      "SELECT a.id, b.id FROM a JOIN b ON b.a_id = a.id WHERE a.id = $1",
                      {Value::text("2")}},
        StatementCase{
            "FirstKeyAndFilter",
            "SELECT x.id, b.v FROM a x JOIN b ON b.a_id = x.id WHERE x.id = 1 AND b.v > 10",
            {}},
        StatementCase{"FirstKeyWithRightJoin",
                      "SELECT a.id, b.id FROM a RIGHT JOIN b ON b.a_id = a.id WHERE a.id = 1",
                      {}},
        StatementCase{"FirstCompositeKey",
                      "SELECT ck.w, a.s FROM ck JOIN a ON a.id = ck.p WHERE ck.p = 2 AND ck.q = $1",
                      {i(21)}},
        StatementCase{"MissingParameter",
                      "SELECT a.id, b.id FROM a JOIN b ON b.a_id = a.id WHERE a.id = $2",
                      {i(1)}},
        StatementCase{"OrderByLimit",
                      "SELECT a.id, b.v FROM a JOIN b ON b.a_id = a.id ORDER BY b.v DESC, a.id "
                      "LIMIT 2",
                      {}},
        StatementCase{"GroupBy",
                      "SELECT a.k, COUNT(*), SUM(b.v) FROM a JOIN b ON b.a_id = a.id GROUP BY a.k "
                      "ORDER BY a.k",
                      {}},
        StatementCase{"Distinct", "SELECT DISTINCT b.v FROM a JOIN b ON a.k = b.v", {}},
        StatementCase{
            "Aliases", "SELECT x.id AS left_id, y.name FROM a x JOIN b y ON y.a_id = x.id", {}},
        StatementCase{"AmbiguousColumn", "SELECT id FROM a JOIN b ON b.a_id = a.id", {}},
        StatementCase{"UnknownColumn", "SELECT a.nope FROM a JOIN b ON b.a_id = a.id", {}},
        StatementCase{"UnknownTable", "SELECT a.id FROM a JOIN missing ON missing.x = a.id", {}},
        StatementCase{"Wildcard", "SELECT * FROM a JOIN b ON b.a_id = a.id", {}},
        StatementCase{"OnError", "SELECT a.id FROM a JOIN b ON a.s + 1 = b.v", {}},
        StatementCase{"Union", "SELECT s FROM u1 UNION SELECT s FROM u2", {}},
        StatementCase{"UnionAll", "SELECT n, s FROM u1 UNION ALL SELECT n, s FROM u2", {}},
        StatementCase{"Intersect", "SELECT s, n FROM u1 INTERSECT SELECT s, n FROM u2", {}},
        StatementCase{"IntersectAll", "SELECT s FROM u1 INTERSECT ALL SELECT s FROM u2", {}},
        StatementCase{"Except", "SELECT n, r FROM u1 EXCEPT SELECT n, r FROM u2", {}},
        StatementCase{"ExceptAll", "SELECT s FROM u1 EXCEPT ALL SELECT s FROM u2", {}},
        StatementCase{"IntegerAndReal", "SELECT n FROM u1 UNION SELECT r FROM u2", {}},
        StatementCase{"RtrimAgainstBinary", "SELECT s FROM u2 UNION SELECT s FROM u1", {}},
        StatementCase{"ColumnTwice", "SELECT n, n FROM u1 EXCEPT SELECT n, id FROM u2", {}},
        StatementCase{"WildcardArms", "SELECT * FROM u1 INTERSECT SELECT * FROM u2", {}},
        StatementCase{"AliasedArm", "SELECT q.s AS label FROM u1 q UNION SELECT s FROM u2", {}},
        StatementCase{"OrderedSetOperation",
                      "SELECT s FROM u1 UNION SELECT s FROM u2 ORDER BY 1 LIMIT 3",
                      {}},
        StatementCase{"ColumnCountMismatch", "SELECT s, n FROM u1 UNION SELECT s FROM u2", {}},
        StatementCase{"FilteredArm", "SELECT s FROM u1 WHERE n = 2 UNION SELECT s FROM u2", {}}),
    [](const auto& info) { return info.param.name; });

// The flags default to false, so a case names what it expects to be present. join_plan and
// set_op_plan say which stage runs the statement, caches whether its result may be kept; the cases
// show that each can be true without the other.
struct PlanCase {
  std::string sql;
  bool join_plan = false;
  bool set_op_plan = false;
  bool caches = false;
};

// Checks at compile time which stage a statement gets and whether its result is kept. A join with
// NOW() has a plan but no cached result, while a wildcard join is cached without having a plan, so
// one must not be inferred from the other.
TEST_F(InsertTest, CompiledSelectStagesAndCompilability) {
  for (const char* sql : kSchema) run(sql);
  // The objects made here each bring one complication: a default that is random, a vector column,
  // a view with and one without a clock, a materialized view, and a generated column whose
  // DATETIME argument is a stored text. Joins with rg are refused both plan and cache although the
  // queries never mention its column d.
  run("CREATE TABLE rg (id INTEGER PRIMARY KEY, a INTEGER, d REAL DEFAULT (RANDOM()))");
  run("CREATE TABLE emb (id INTEGER PRIMARY KEY, e VECTOR(2))");
  run("CREATE VIEW va AS SELECT id, k FROM a WHERE k > 10");
  run("CREATE VIEW vn AS SELECT id, NOW() AS at FROM a");
  run("CREATE MATERIALIZED VIEW ma AS SELECT id FROM a");
  run("CREATE TABLE gv (id INTEGER PRIMARY KEY, s TEXT, "
      "g TEXT GENERATED ALWAYS AS (DATETIME(s)) VIRTUAL)");
  // The three DATE cases show how far the check for the clock goes. A literal date is constant and
  // may be cached, the literal 'now' may not, and a column is refused too, because any of its rows
  // could hold the text 'now' and its content is not known at compile time.
  for (const PlanCase& c : {
           PlanCase{"SELECT a.k + $1 FROM a JOIN b ON b.a_id = a.id WHERE b.v = $2", true, false,
                    true},
           PlanCase{"SELECT a.id, NOW() FROM a JOIN b ON b.a_id = a.id", true, false, false},
           PlanCase{"SELECT a.id FROM a JOIN b ON b.a_id = a.id WHERE RANDOM() > 0", true, false,
                    false},
           PlanCase{"SELECT * FROM a JOIN b ON a.id = b.a_id", false, false, true},
           PlanCase{"SELECT a.id FROM a JOIN va ON va.id = a.id", false, false, true},
           PlanCase{"SELECT a.id FROM a JOIN (SELECT id FROM b) d ON d.id = a.id", false, false,
                    true},
           PlanCase{"SELECT a.id FROM a JOIN rg ON rg.id = a.id", false, false, false},
           PlanCase{"SELECT rg.id FROM rg JOIN a ON a.id = rg.id", false, false, false},
           PlanCase{"SELECT a.id FROM a JOIN b ON b.a_id = a.id WHERE a.k IN (SELECT v FROM b)",
                    false, false, true},
           PlanCase{"SELECT a.id, ROW_NUMBER() OVER (ORDER BY a.id) FROM a JOIN b ON b.a_id = a.id",
                    false, false, true},
           PlanCase{"WITH w AS (SELECT id FROM b) SELECT a.id FROM a JOIN w ON w.id = a.id", false,
                    false, true},
           PlanCase{"SELECT s FROM u1 UNION SELECT s FROM u2", false, true, true},
           PlanCase{"SELECT s FROM u1 UNION SELECT s FROM u2 ORDER BY 1", false, false, true},
           PlanCase{"SELECT s FROM u1 WHERE n > 1 EXCEPT SELECT s FROM u2", false, false, true},
           PlanCase{"SELECT s FROM u1 UNION SELECT s FROM va", false, false, true},
           PlanCase{"SELECT DATE('2024-01-02') FROM a", false, false, true},
           PlanCase{"SELECT DATE(m) FROM a", false, false, false},
           PlanCase{"SELECT DATE('now') FROM a", false, false, false},
           PlanCase{"SELECT id FROM emb ORDER BY e <-> $1 LIMIT 1", false, false, false},
           PlanCase{"SELECT id FROM a WHERE EXISTS (SELECT 1 FROM b WHERE b.a_id = a.id)", false,
                    false, true},
           PlanCase{"SELECT table_name FROM information_schema.tables", false, false, false},
           PlanCase{"SELECT id FROM ma", false, false, true},
           PlanCase{"SELECT id FROM va", false, false, true},
           PlanCase{"SELECT id FROM vn", false, false, false},
           PlanCase{"SELECT id FROM rg", false, false, false},
           // A column holding 'now' makes DATETIME read the clock.
           PlanCase{"SELECT a.id, gv.g FROM a JOIN gv ON gv.id = a.id", false, false, false},
           PlanCase{"SELECT g FROM gv UNION SELECT s FROM u2", false, false, false},
           PlanCase{"SELECT id FROM gv", false, false, false},
           // A WITH name is not in scope outside its own query.
           PlanCase{"SELECT x.id FROM (WITH rg AS (SELECT id FROM a) SELECT id FROM rg) x "
                    "JOIN rg ON rg.id = x.id",
                    false, false, false},
           PlanCase{"SELECT id FROM a WHERE id IN (SELECT id FROM (WITH rg AS (SELECT id FROM a) "
                    "SELECT id FROM rg) x) AND id IN (SELECT id FROM rg)",
                    false, false, false},
       }) {
    // A case that does not parse, or is not a query, stops the test here with its SQL in the
    // message, before the flags are asked.
    Statement statement = scan_stage::parsed(c.sql);
    ASSERT_NE(statement.get_if<SelectQuery>(), nullptr) << c.sql;
    auto compiled = CompiledSelect::compile(conn->catalog(), statement);
    EXPECT_EQ(compiled->has_join_plan(), c.join_plan) << c.sql;
    EXPECT_EQ(compiled->has_set_op_plan(), c.set_op_plan) << c.sql;
    EXPECT_EQ(compiled->caches_results(), c.caches) << c.sql;
  }
}

// The join stage's cache: the first run of a generation is the interpreted join's, the
// second builds the entry and the later ones reuse it; a commit to any table makes the
// next build read again; an interrupted build leaves the slot as it was; an entry over
// 16 MiB serves its run only, the slot keeps the smaller one it had, and later runs of
// its generation are the interpreted join's. Joined tables
// whose row counts alone pass 262144 values are not read at all.
std::string rows_text(const std::vector<Row>& rows) {
  // Renders rows alone, without names or kinds. It is used to compare two runs of one plan, where
  // the column names cannot differ.
  std::string out;
  for (const Row& row : rows) out += render_row(row) + ";";
  return out;
}

// Drives the join and set-operation stages directly with a cache object owned by the test. That
// makes the slot visible, so a test can tell whether an entry was built, reused or left alone,
// which the results alone would not reveal.
class JoinStageCache : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    for (const char* sql : kSchema) run(sql);
  }
  // The result has three forms that must not be confused: an error, a success holding nothing,
  // which means the stage declines and the interpreted join should run, and a success holding
  // rows. Hence the tests check has_value on the outer result before they look at the inner one.
  SqlResult<std::optional<QueryResult>> run_join(const JoinPlan& plan, JoinCache& cache,
                                                 const SelectStmt& select, bool cancelled = false,
                                                 txn::ReadBudgetHandle budget = nullptr) {
    // Each call opens a snapshot of its own, so it sees the latest commit. A commit made between
    // two calls therefore starts a new generation for the second one.
    txn::ReadTxn snapshot = db->begin_read();
    // The flag is raised before the run starts, so the run meets the cancellation at its first
    // check. That makes the interruption repeatable without a second thread or any timing.
    if (cancelled) snapshot.set_cancel(std::make_shared<buffer::CancelFlag>(1));
    snapshot.set_read_budget(std::move(budget));
    return compiled_select_join(TableReader(snapshot, snapshot.cancel()), plan, cache, select);
  }
  // The counterpart for set operations, with the same three forms of result. It takes no budget,
  // as none of the tests that use it measure what is read.
  SqlResult<std::optional<QueryResult>> run_set_op(const CompiledSetOp& plan, SetOpCache& cache,
                                                   bool cancelled = false) {
    txn::ReadTxn snapshot = db->begin_read();
    if (cancelled) snapshot.set_cancel(std::make_shared<buffer::CancelFlag>(1));
    return compiled_select_set_operation(TableReader(snapshot, snapshot.cancel()), plan, cache);
  }
};

TEST_F(JoinStageCache, BuiltOnTheSecondRunOfAGenerationAndReused) {
  Statement statement = scan_stage::parsed("SELECT a.id, b.name FROM a JOIN b ON b.a_id = a.id");
  const SelectStmt& select = scan_stage::select_of(statement);
  std::optional<JoinPlan> plan = compile_select_sources(conn->catalog(), select);
  ASSERT_TRUE(plan);
  JoinCache cache;
  auto first = run_join(*plan, cache, select);
  ASSERT_TRUE(first.has_value());
  // Building the tables is worth it only if the statement is run again before the next commit, so
  // the first run declines and leaves the slot empty. A test that expects rows therefore has to
  // run the join twice after each commit.
  EXPECT_FALSE(first->has_value()) << "the generation's first run is the interpreted join's";
  EXPECT_EQ(cache.entry, nullptr);
  auto second = run_join(*plan, cache, select);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->rows.size(), 4u);
  // Holding the old entry through a shared pointer also keeps its memory in use. A later entry can
  // then not be placed at the same address, so the comparisons of pointers below reliably tell a
  // new entry from the old one.
  const std::shared_ptr<const JoinCacheEntry> kept = cache.entry;
  ASSERT_NE(kept, nullptr);
  auto third = run_join(*plan, cache, select);
  ASSERT_TRUE(third.has_value() && third->has_value());
  EXPECT_EQ(rows_text((*third)->rows), rows_text((*second)->rows));
  EXPECT_EQ(cache.entry, kept);

  // Table c has no part in the join, yet the next run declines like the first one did. The
  // generation belongs to the database and not to the joined tables.
  run("INSERT INTO c VALUES (9, 9, 'unrelated')");
  EXPECT_FALSE(run_join(*plan, cache, select)->has_value());
  // This is the second run of the new generation, the one that builds. It fails because of the
  // raised flag, and the slot still holds the entry of the earlier generation.
  auto interrupted = run_join(*plan, cache, select, true);
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(interrupted.error().message(), "storage error: the operation was cancelled");
  EXPECT_EQ(cache.entry, kept);
  // The interrupted build does not use up the generation's chance: the next run builds and gives
  // rows. The new entry must carry a higher generation than the kept one.
  ASSERT_TRUE(run_join(*plan, cache, select)->has_value());
  EXPECT_NE(cache.entry, kept);
  EXPECT_GT(cache.entry->generation, kept->generation);
}

// A build reads whole joined tables for the generation's later runs, not for the run's
// answer: only the first table's rows are charged to the run's budget.
TEST_F(JoinStageCache, ABuildIsNotChargedToTheRunsReadBudget) {
  // Sixteen bodies of 4096 bytes make 64 KiB, four times the budget given to the run that builds.
  // If reading pads were charged to the run, that run would fail.
  run("CREATE TABLE pads (id INTEGER PRIMARY KEY, body TEXT)");
  const std::string body(4096, 'p');
  for (int id = 1; id <= 16; ++id) {
    const std::vector<Value> params{i(id), Value::text(body)};
    ASSERT_TRUE(conn->execute("INSERT INTO pads VALUES ($1, $2)", params).has_value());
  }
  Statement statement =
      scan_stage::parsed("SELECT a.id, LENGTH(pads.body) FROM a JOIN pads ON pads.id = a.id");
  const SelectStmt& select = scan_stage::select_of(statement);
  std::optional<JoinPlan> plan = compile_select_sources(conn->catalog(), select);
  ASSERT_TRUE(plan);
  JoinCache cache;
  run_join(*plan, cache, select);
  // 16 KiB: room for table a, not for the 64 KiB of pads.
  const auto budget = txn::new_read_budget(16384, 16384);
  // The second run of the generation, so it builds. It matches the five rows of a with ids 1 to 5,
  // although sixteen rows of pads were read for the entry.
  auto built = run_join(*plan, cache, select, false, budget);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_TRUE(built->has_value());
  EXPECT_EQ((*built)->rows.size(), 5u);
  EXPECT_NE(cache.entry, nullptr);
  // Two bounds around the charge: something was taken, so the first table is still accounted for,
  // and the budget is not used up, so pads was not charged to it.
  EXPECT_GT(budget->remaining(), 0u);
  EXPECT_LT(budget->remaining(), 16384u) << "the first table is charged";
  // The budget is back on the snapshot once the build is done: in the next generation a
  // run that builds again still fails on a first table larger than its budget.
  run("INSERT INTO c VALUES (9, 9, 'unrelated')");
  // The first run after the commit declines and is needed only to bring the generation to the
  // point where the next one builds. That one gets a budget of 8 bytes, too small for the rows of
  // a, and must fail: a build that forgot to restore the budget would let it pass.
  run_join(*plan, cache, select);
  auto starved = run_join(*plan, cache, select, false, txn::new_read_budget(8, 8));
  ASSERT_FALSE(starved.has_value());
  EXPECT_NE(starved.error().message().find("budget"), std::string::npos)
      << starved.error().message();
}

TEST_F(JoinStageCache, AnEntryOverTheValueLimitIsNotKept) {
  // Eight columns: 32768 rows are exactly the 262144 values kept, one more is too many.
  run("CREATE TABLE wide (id INTEGER PRIMARY KEY, c1 INTEGER, c2 INTEGER, c3 INTEGER, "
      "c4 INTEGER, c5 INTEGER, c6 INTEGER, c7 INTEGER)");
  // Thirty-two statements of 1024 rows give ids 1 to 32768 without a gap; batch 1 starts at 1 *
  // 1024 + 0 + 1 = 1025. With eight columns that is exactly 262144 values. The columns not named
  // in the INSERT are NULL but still count as values.
  for (int batch = 0; batch < 32; ++batch) {
    std::string sql = "INSERT INTO wide (id, c1) VALUES ";
    for (int r = 0; r < 1024; ++r) {
      const int id = batch * 1024 + r + 1;
      sql += fmt::format("{}({}, {})", r == 0 ? "" : ", ", id, id * 2);
    }
    run(sql);
  }
  Statement statement =
      scan_stage::parsed("SELECT a.id, wide.c1 FROM a JOIN wide ON wide.id = a.id");
  const SelectStmt& select = scan_stage::select_of(statement);
  std::optional<JoinPlan> plan = compile_select_sources(conn->catalog(), select);
  ASSERT_TRUE(plan);
  JoinCache cache;
  run_join(*plan, cache, select);
  // At exactly the limit the entry is kept, so the comparison is not strict. The values of a are
  // not included in the count, or its five rows would already have pushed it over.
  ASSERT_TRUE(run_join(*plan, cache, select)->has_value());
  const std::shared_ptr<const JoinCacheEntry> kept = cache.entry;
  ASSERT_NE(kept, nullptr);

  // One more row gives 32769 * 8 = 262152 values. The run after it is the generation's first and
  // would decline in any case, so the run that matters is the one that follows.
  run("INSERT INTO wide (id, c1) VALUES (32769, 0)");
  run_join(*plan, cache, select);
  // The row counts alone pass the limit, so the run is the interpreted join's: no build
  // reads the joined table only to drop it.
  auto oversized = run_join(*plan, cache, select);
  ASSERT_TRUE(oversized.has_value()) << oversized.error().message();
  // A success without rows: the stage steps aside instead of failing. That the slot keeps its
  // older entry does no harm to the answer, since an entry of another generation is not used for
  // this one.
  EXPECT_FALSE(oversized->has_value());
  EXPECT_EQ(cache.entry, kept) << "the slot keeps the entry it had";
  // Later runs of the generation are the interpreted join's; the next one builds again.
  auto again = run_join(*plan, cache, select);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(cache.entry, kept);
  // Deleting the extra row brings the table back to the limit in a new generation. The usual
  // sequence returns, one run that declines and one that builds, which shows that the earlier
  // refusal is tied to its generation and not to the plan.
  run("DELETE FROM wide WHERE id = 32769");
  EXPECT_FALSE(run_join(*plan, cache, select)->has_value());
  ASSERT_TRUE(run_join(*plan, cache, select)->has_value());
  ASSERT_NE(cache.entry, kept);
  EXPECT_GT(cache.entry->generation, kept->generation);
}

TEST_F(JoinStageCache, AnEntryOverTheByteLimitIsNotKept) {
  // Fifteen values of 1 MiB stay under the 16 MiB kept, seventeen do not.
  run("CREATE TABLE blobs (id INTEGER PRIMARY KEY, body TEXT)");
  // Parenthesised construction of a string with 1048576 copies of one character. The text is
  // passed as a parameter, so the statement itself stays short.
  const std::string body(std::size_t{1} << 20, 'x');
  auto add_rows = [&](int from, int to) {
    for (int id = from; id <= to; ++id) {
      const std::vector<Value> params{i(id), Value::text(body)};
      ASSERT_TRUE(conn->execute("INSERT INTO blobs VALUES ($1, $2)", params).has_value());
    }
  };
  // The size of the data has to be raised past the limit in a second step, so that an entry
  // already exists by then and the test can show that it stays in place.
  add_rows(1, 15);
  Statement statement =
      scan_stage::parsed("SELECT a.id, LENGTH(blobs.body) FROM a JOIN blobs ON blobs.id = a.id");
  const SelectStmt& select = scan_stage::select_of(statement);
  std::optional<JoinPlan> plan = compile_select_sources(conn->catalog(), select);
  ASSERT_TRUE(plan);
  JoinCache cache;
  run_join(*plan, cache, select);
  ASSERT_TRUE(run_join(*plan, cache, select)->has_value());
  const std::shared_ptr<const JoinCacheEntry> kept = cache.entry;
  ASSERT_NE(kept, nullptr);

  add_rows(16, 17);
  run_join(*plan, cache, select);
  auto oversized = run_join(*plan, cache, select);
  // Unlike the row-count limit, the byte size comes to light only when the rows have been read.
  // The work is done by then, so the run still answers from what it built, with five rows for the
  // five ids of a, and only the storing is skipped.
  ASSERT_TRUE(oversized.has_value() && oversized->has_value());
  EXPECT_EQ((*oversized)->rows.size(), 5u);
  EXPECT_EQ(cache.entry, kept) << "the slot keeps the entry it had";
  // The generation is now marked as too large, so the next run declines at once. Without that mark
  // each run would read seventeen MiB again and throw them away.
  EXPECT_FALSE(run_join(*plan, cache, select)->has_value());
}

TEST_F(JoinStageCache, SetOperationArmsAreKeptPerGeneration) {
  Statement statement = scan_stage::parsed("SELECT s FROM u1 INTERSECT ALL SELECT s FROM u2");
  const auto& body = statement.get_if<SelectQuery>()->body;
  // Takes the compound body out of the parsed query; std::get throws if the text were a plain
  // SELECT. The plan is compiled directly, so the test can pass its own cache to it.
  std::optional<CompiledSetOp> plan =
      compile_set_op_plan(conn->catalog(), *std::get<Box<CompoundSelect>>(body.node));
  ASSERT_TRUE(plan);
  SetOpCache cache;
  // Here the cancelled run comes first. It reports the cancellation instead of quietly declining,
  // and it does not count as the generation's first run: the next one still declines, and the one
  // after that builds.
  auto interrupted = run_set_op(*plan, cache, true);
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(interrupted.error().message(), "storage error: the operation was cancelled");
  EXPECT_EQ(cache.entry, nullptr);
  auto declined = run_set_op(*plan, cache);
  ASSERT_TRUE(declined.has_value());
  EXPECT_FALSE(declined->has_value()) << "the generation's first run is the interpreted one's";
  EXPECT_EQ(cache.entry, nullptr);
  auto first = run_set_op(*plan, cache);
  ASSERT_TRUE(first.has_value() && first->has_value());
  const std::shared_ptr<const ArmRowsCache> kept = cache.entry;
  ASSERT_NE(kept, nullptr);
  // The cache keeps the rows of each arm as they were read, before they are combined. All six rows
  // of u1 are there, the repeated ones included, which INTERSECT ALL needs in order to count how
  // often a row occurs.
  ASSERT_EQ(kept->arm_rows.size(), 2u);
  EXPECT_EQ(kept->arm_rows[0].size(), 6u);
  auto second = run_set_op(*plan, cache);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(rows_text((*second)->rows), rows_text((*first)->rows));
  EXPECT_EQ(cache.entry, kept);
  // As with the joins, a commit to a table that neither arm reads starts a new generation: one run
  // declines and the next replaces the entry.
  run("INSERT INTO c VALUES (9, 9, 'unrelated')");
  EXPECT_FALSE(run_set_op(*plan, cache)->has_value());
  ASSERT_TRUE(run_set_op(*plan, cache)->has_value());
  EXPECT_NE(cache.entry, kept);
}

TEST_F(JoinStageCache, SetOperationArmsOverTheByteLimitAreNotKept) {
  // Fourteen values of 1 MiB in both arms stay under the 16 MiB kept, sixteen do not.
  run("CREATE TABLE texts1 (id INTEGER PRIMARY KEY, body TEXT)");
  run("CREATE TABLE texts2 (id INTEGER PRIMARY KEY, body TEXT)");
  const std::string body(std::size_t{1} << 20, 'y');
  // The table name is formatted into the text because a parameter can stand for a value but not
  // for a name. The body goes in as a parameter.
  auto add_row = [&](const char* table, int id) {
    const std::vector<Value> params{i(id), Value::text(body)};
    ASSERT_TRUE(
        conn->execute(fmt::format("INSERT INTO {} VALUES ($1, $2)", table), params).has_value());
  };
  // Seven rows in each table make fourteen values of 1 MiB. The limit applies to both arms
  // together, so neither arm comes near it alone.
  for (int id = 1; id <= 7; ++id) {
    add_row("texts1", id);
    add_row("texts2", id);
  }
  Statement statement =
      scan_stage::parsed("SELECT body FROM texts1 UNION ALL SELECT body FROM texts2");
  const auto& body_node = statement.get_if<SelectQuery>()->body;
  std::optional<CompiledSetOp> plan =
      compile_set_op_plan(conn->catalog(), *std::get<Box<CompoundSelect>>(body_node.node));
  ASSERT_TRUE(plan);
  SetOpCache cache;
  // The generation's first run, which declines; its result is ignored, and the next run builds the
  // entry.
  run_set_op(*plan, cache);
  auto small = run_set_op(*plan, cache);
  ASSERT_TRUE(small.has_value() && small->has_value());
  EXPECT_EQ((*small)->rows.size(), 14u);
  const std::shared_ptr<const ArmRowsCache> kept = cache.entry;
  ASSERT_NE(kept, nullptr);

  // Nine rows in the second table and seven in the first make sixteen values. Their text alone is
  // exactly 16 MiB, and whatever else is counted for the rows takes the total over the limit.
  for (int id = 8; id <= 9; ++id) add_row("texts2", id);
  // None of the three runs gives rows, though not for one reason: the first is the generation's
  // first run, the second finds the arms too large, and the third meets a generation already given
  // up. A join over its byte limit still serves the run that built it; a set operation hands that
  // run back as well.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto declined = run_set_op(*plan, cache);
    ASSERT_TRUE(declined.has_value());
    EXPECT_FALSE(declined->has_value()) << "run " << attempt;
  }
  EXPECT_EQ(cache.entry, kept) << "the slot keeps the entry it had";
}

}  // namespace join_stage

}  // namespace
}  // namespace keldorn::sql::testing
