// CREATE INDEX through Connection::execute: refusals that leave no tree and no
// definition, what a created index stores and holds, and the statement's undoing by
// rollback and cancellation, checked again after a reopen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keldorn-sql/connection/statement_handlers.h"
#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/executor/ddl/create_index.h"
#include "keldorn-sql/executor/ddl/index_definition.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/executor/tests/index_test_support.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {

const TableSchema* table_of(const Connection& c, std::string_view name) {
  return get_table_ci(c.catalog(), name);
}

std::vector<std::string> index_names(const Connection& c, std::string_view table) {
  std::vector<std::string> names;
  if (const TableSchema* schema = table_of(c, table)) {
    for (const IndexDef& index : schema->indexes) names.push_back(index.name);
  }
  return names;
}

// t: id key, a INTEGER, s TEXT, j JSONB, e VECTOR(2), iv INTERVAL, v VIRTUAL.
const char* kIndexedTable =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, s TEXT, j JSONB, e VECTOR(2), "
    "iv INTERVAL, v INTEGER GENERATED ALWAYS AS (a + 1) VIRTUAL)";
const char* kIndexedRows =
    "INSERT INTO t (id, a, s, j) VALUES (1, 10, 'x', '{\"k\": 1}'), (2, 10, 'y', NULL), "
    "(3, 30, 'z', '{\"k\": 2}')";

struct CreateIndexRefusalCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  std::string message;
  std::string tree = "__idx_t_i";
};

void PrintTo(const CreateIndexRefusalCase& c, std::ostream* os) {
  *os << c.sql;
}

class CreateIndexRefusal : public DdlTest,
                           public ::testing::WithParamInterface<CreateIndexRefusalCase> {};

TEST_P(CreateIndexRefusal, FailsWithItsMessageAndLeavesNothing) {
  const CreateIndexRefusalCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  const std::vector<std::string> before = index_names(*conn, "t");
  const auto record = record_of("_schema", "t");
  EXPECT_EQ(error_of(c.sql), c.message);
  EXPECT_EQ(index_names(*conn, "t"), before);
  EXPECT_EQ(record_of("_schema", "t"), record);
  if (!c.tree.empty()) {
    EXPECT_FALSE(entries_in(c.tree).has_value()) << c.tree;
  }
  reopen();
  EXPECT_EQ(index_names(*conn, "t"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateIndexRefusal,
    ::testing::Values(
        CreateIndexRefusalCase{"UnknownTable",
                               {},
                               "CREATE INDEX i ON nope (a)",
                               "table 'nope' not found",
                               "__idx_nope_i"},
        CreateIndexRefusalCase{"NameTakenInTheTable",
                               {kIndexedTable, "CREATE INDEX i ON t (a)"},
                               "CREATE INDEX I ON t (s)",
                               "index 'I' already exists",
                               ""},
        CreateIndexRefusalCase{"UnknownColumn",
                               {kIndexedTable},
                               "CREATE INDEX i ON t (a, zz)",
                               "column 'zz' not found"},
        CreateIndexRefusalCase{"VirtualColumn",
                               {kIndexedTable},
                               "CREATE INDEX i ON t (V)",
                               "unsupported: cannot CREATE INDEX on VIRTUAL generated column 'v'"},
        CreateIndexRefusalCase{"IntervalUnderNocase",
                               {kIndexedTable},
                               "CREATE INDEX i ON t (iv COLLATE NOCASE)",
                               "unsupported: collations are not supported by type INTERVAL"},
        CreateIndexRefusalCase{"IntervalUnderBinary",
                               {kIndexedTable},
                               "CREATE INDEX i ON t (iv COLLATE BINARY)",
                               "unsupported: collations are not supported by type INTERVAL"},
        CreateIndexRefusalCase{"GinOverTwoColumns",
                               {kIndexedTable},
                               "CREATE INDEX i ON t USING gin (j, s)",
                               "unsupported: inverted index requires exactly one column key"},
        CreateIndexRefusalCase{"FtsOverAnExpression",
                               {kIndexedTable},
                               "CREATE INDEX i ON t USING fts (lower(s))",
                               "unsupported: inverted index requires exactly one column key"},
        CreateIndexRefusalCase{"UniqueGin",
                               {kIndexedTable},
                               "CREATE UNIQUE INDEX i ON t USING gin (j)",
                               "unsupported: UNIQUE not supported on inverted indexes"},
        CreateIndexRefusalCase{
            "UniqueFtsOnInteger",
            {kIndexedTable},
            "CREATE UNIQUE INDEX i ON t USING fts (a)",
            "unsupported: FTS index requires a TEXT or TSVECTOR column, got INTEGER"},
        CreateIndexRefusalCase{"AnnOnText",
                               {kIndexedTable},
                               "CREATE INDEX i ON t USING ann (s)",
                               "unsupported: ANN index requires a VECTOR column, got TEXT"},
        CreateIndexRefusalCase{"GinOnText",
                               {kIndexedTable},
                               "CREATE INDEX i ON t USING gin (s)",
                               "unsupported: GIN index requires a JSON or JSONB column"},
        CreateIndexRefusalCase{
            "AnnFilterOnTheVector",
            {kIndexedTable},
            "CREATE INDEX i ON t USING ann (e) WITH (filters = 'a,E')",
            "unsupported: ANN filter column 'e' cannot also be the indexed vector column"},
        CreateIndexRefusalCase{"AnnFilterUnknown",
                               {kIndexedTable},
                               "CREATE INDEX i ON t USING ann (e) WITH (filters = 'zz')",
                               "column 'zz' not found"},
        CreateIndexRefusalCase{
            "AnnFilterVirtual",
            {kIndexedTable},
            "CREATE INDEX i ON t USING ann (e) WITH (filters = 'v')",
            "unsupported: ANN filter column 'v' cannot be a VIRTUAL generated column"},
        CreateIndexRefusalCase{"UniqueOverDuplicates",
                               {kIndexedTable, kIndexedRows},
                               "CREATE UNIQUE INDEX i ON t (a)",
                               "unique constraint violated on index 'i'"},
        // "a_b" with "c" and "a" with "b_c" spell the same tree.
        CreateIndexRefusalCase{
            "TreeNameOfAnotherTablesIndex",
            {kIndexedTable, "CREATE TABLE a_b (id INTEGER PRIMARY KEY)",
             "CREATE INDEX c ON a_b (id)", "CREATE TABLE a (id INTEGER PRIMARY KEY)"},
            "CREATE INDEX b_c ON a (id)",
            "unsupported: index storage name '__idx_a_b_c' is taken by another table's "
            "index",
            ""}),
    [](const ::testing::TestParamInfo<CreateIndexRefusalCase>& info) { return info.param.name; });

// What the converter refuses before the executor sees it, given to the executor's own
// check directly.
struct DefinitionCase {
  std::string name;
  std::string sql;  // parsed, then changed by `adjust`
  void (*adjust)(CreateIndexStmt&);
  std::string message;  // empty: accepted
};

void PrintTo(const DefinitionCase& c, std::ostream* os) {
  *os << c.sql;
}

class IndexDefinition : public ::testing::TestWithParam<DefinitionCase> {};

SqlResult<TableSchema> definition_table() {
  TableParts parts;
  parts.name = "t";
  for (const char* name : {"id", "a", "s", "j", "e", "iv"}) {
    ColumnSchema column;
    column.name = name;
    column.position = static_cast<std::uint16_t>(parts.columns.size());
    parts.columns.push_back(std::move(column));
  }
  parts.columns[0].data_type = DataType::of(ValueTag::Integer);
  parts.columns[1].data_type = DataType::of(ValueTag::Integer);
  parts.columns[2].data_type = DataType::of(ValueTag::Text);
  parts.columns[3].data_type = DataType::of(ValueTag::Jsonb);
  parts.columns[4].data_type = DataType::vector(2);
  parts.columns[5].data_type = DataType::of(ValueTag::Interval);
  parts.columns[5].collation = Collation::IntervalLength;
  parts.primary_key = {0};
  return build_physical_layout(std::move(parts));
}

TEST_P(IndexDefinition, RefusesOrBuildsTheDefinition) {
  const DefinitionCase& c = GetParam();
  auto parsed = parse_statement(c.sql, false);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  CreateIndexStmt create = *parsed->get_if<CreateIndexStmt>();
  if (c.adjust != nullptr) c.adjust(create);
  auto table = definition_table();
  ASSERT_TRUE(table.has_value());
  auto index = validate_create_index(create, *table, "i");
  if (c.message.empty()) {
    EXPECT_TRUE(index.has_value()) << index.error().message();
  } else {
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().message(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndexDefinition,
    ::testing::Values(
        DefinitionCase{"FiltersOnGin", "CREATE INDEX i ON t USING gin (j)",
                       [](CreateIndexStmt& s) { s.ann_filter_cols = {"a"}; },
                       "unsupported: WITH (filters = ...) is only valid for USING ann indexes"},
        DefinitionCase{"FiltersOnBtree", "CREATE INDEX i ON t (a)",
                       [](CreateIndexStmt& s) { s.ann_filter_cols = {"s"}; },
                       "unsupported: WITH (filters = ...) is only valid for USING ann indexes"},
        DefinitionCase{"ExpressionUnderNocase", "CREATE INDEX i ON t ((a + 1))",
                       [](CreateIndexStmt& s) { s.collations = {1}; },
                       "unsupported: expression index keys require BINARY collation"},
        DefinitionCase{"ExpressionUnderBinary", "CREATE INDEX i ON t ((a + 1) COLLATE BINARY)",
                       nullptr, ""},
        DefinitionCase{"UnknownFilterBeforeItsKind", "CREATE INDEX i ON t USING ann (e)",
                       [](CreateIndexStmt& s) { s.ann_filter_cols = {"nope"}; },
                       "column 'nope' not found"}),
    [](const ::testing::TestParamInfo<DefinitionCase>& info) { return info.param.name; });

TEST(IndexDefinitionKeys, CollationsFiltersAndIntervalKeys) {
  auto table = definition_table();
  ASSERT_TRUE(table.has_value());
  auto make = [&](std::string_view sql) {
    auto parsed = parse_statement(sql, false);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
    return validate_create_index(*parsed->get_if<CreateIndexStmt>(), *table, "i");
  };
  auto nocase = make("CREATE INDEX i ON t (a COLLATE NOCASE, s, iv)");
  ASSERT_TRUE(nocase.has_value()) << nocase.error().message();
  ASSERT_EQ(nocase->key_parts.size(), 3u);
  EXPECT_EQ(std::get<ColumnKey>(nocase->key_parts[0]).collation, Collation::NoCase);
  EXPECT_EQ(std::get<ColumnKey>(nocase->key_parts[1]).collation, Collation::Binary);
  EXPECT_EQ(std::get<ColumnKey>(nocase->key_parts[2]).collation, Collation::IntervalLength);
  auto ann = make("CREATE INDEX i ON t USING ann (e) WITH (filters = 'S, a, s')");
  ASSERT_TRUE(ann.has_value()) << ann.error().message();
  EXPECT_EQ(ann->ann_filter_cols, (std::vector<std::uint16_t>{2, 1}));
}

using CreateIndex = DdlTest;

std::uint64_t count_of(const ExecutionResult& result) {
  const auto* rows = std::get_if<QueryResult>(&result.node);
  return rows != nullptr && !rows->rows.empty() ? rows->rows[0][0].as_integer() : 0;
}

TEST_F(CreateIndex, FillsTheTreeFromTheRowsAndPublishesTheDefinition) {
  run(kIndexedTable);
  run(kIndexedRows);
  run("CREATE INDEX i ON T (a, s)");
  EXPECT_EQ(entries_in("__idx_t_i"), 3u);
  EXPECT_EQ(index_names(*conn, "t"), std::vector<std::string>{"i"});
  auto stored = record_of("_schema", "t");
  ASSERT_TRUE(stored.has_value());
  auto decoded = decode_table_schema(*stored);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->indexes.size(), 1u);
  EXPECT_EQ(decoded->indexes[0].key_parts.size(), 2u);
  EXPECT_EQ(count_of(run("SELECT COUNT(*) FROM t WHERE a = 10")), 2u);
  reopen();
  EXPECT_EQ(index_names(*conn, "t"), std::vector<std::string>{"i"});
}

TEST_F(CreateIndex, InsideBeginItIndexesTheTransactionsOwnRows) {
  run(kIndexedTable);
  run("BEGIN");
  run(kIndexedRows);
  run("CREATE INDEX i ON t (a)");
  run("INSERT INTO t (id, a) VALUES (4, 40)");
  EXPECT_EQ(count_of(run("SELECT COUNT(*) FROM t WHERE a = 10")), 2u);
  run("COMMIT");
  EXPECT_EQ(entries_in("__idx_t_i"), 4u);
}

TEST_F(CreateIndex, IfNotExistsChangesNothingInStorage) {
  run(kIndexedTable);
  run(kIndexedRows);
  run("CREATE INDEX i ON t (a)");
  const auto record = record_of("_schema", "t");
  EXPECT_TRUE(std::holds_alternative<ExecutionResult::Ok>(
      run("CREATE INDEX IF NOT EXISTS I ON t (s)").node));
  EXPECT_EQ(record_of("_schema", "t"), record);
  EXPECT_EQ(entries_in("__idx_t_i"), 3u);
  EXPECT_EQ(table_of(*conn, "t")->indexes.size(), 1u);
}

TEST_F(CreateIndex, IndexNamesAreUniquePerTableOnly) {
  run(kIndexedTable);
  run("CREATE TABLE u (id INTEGER PRIMARY KEY, a INTEGER)");
  run("CREATE INDEX i ON t (a)");
  run("CREATE INDEX i ON u (a)");
  EXPECT_TRUE(entries_in("__idx_t_i").has_value());
  EXPECT_TRUE(entries_in("__idx_u_i").has_value());
}

TEST_F(CreateIndex, AnUniqueIndexLetsNullsCoexist) {
  run(kIndexedTable);
  run("INSERT INTO t (id, a) VALUES (1, NULL), (2, NULL), (3, 5)");
  run("CREATE UNIQUE INDEX i ON t (a)");
  EXPECT_EQ(entries_in("__idx_t_i"), 3u);
  EXPECT_EQ(error_of("INSERT INTO t (id, a) VALUES (4, 5)"),
            "unique constraint violated on index 'i'");
  run("INSERT INTO t (id, a) VALUES (5, NULL)");
}

TEST_F(CreateIndex, APartialIndexHoldsOnlyRowsWhosePredicateIsTrue) {
  run(kIndexedTable);
  run("INSERT INTO t (id, a, s) VALUES (1, 1, 'k'), (2, NULL, 'k'), (3, -4, 'k'), (4, 9, NULL)");
  run("CREATE INDEX i ON t (s) WHERE a > 0");
  // Row 2's predicate is NULL and row 3's false; row 4 keeps its NULL key.
  EXPECT_EQ(entries_in("__idx_t_i"), 2u);
  ASSERT_TRUE(table_of(*conn, "t")->indexes[0].predicate_sql.has_value());
}

TEST_F(CreateIndex, AnAnnIndexKeepsItsDefinitionAndAnEmptyTree) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, k TEXT, e VECTOR(2))");
  const float vector[] = {1.0f, 2.0f};
  const std::vector<Value> params{Value::vector(vector)};
  auto inserted = conn->execute("INSERT INTO t VALUES (1, 'a', $1)", params);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  run("CREATE INDEX i ON t USING ann (e) WITH (metric = 'cosine', filters = 'k')");
  EXPECT_EQ(entries_in("__idx_t_i"), 0u);
  const IndexDef& index = table_of(*conn, "t")->indexes.at(0);
  EXPECT_EQ(index.ann_filter_cols, std::vector<std::uint16_t>{1});
}

TEST_F(CreateIndex, AGinIndexPostsTheKeysOfEveryDocument) {
  run(kIndexedTable);
  run(kIndexedRows);
  run("CREATE INDEX i ON t USING gin (j) WITH (ops = 'jsonb_path_ops')");
  // One path key per document; the NULL document posts none.
  EXPECT_EQ(entries_in("__idx_t_i"), 2u);
}

// Each metric spelling reaches "_schema" as its byte and comes back as the same kind.
struct MetricCase {
  std::string word;
  AnnMetric metric;
};

class AnnMetricBytes : public DdlTest, public ::testing::WithParamInterface<MetricCase> {};

TEST_P(AnnMetricBytes, RoundTripThroughTheStoredSchema) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, e VECTOR(3))");
  run(fmt::format("CREATE INDEX i ON t USING ann (e) WITH (metric = '{}')", GetParam().word));
  reopen();
  const IndexDef& index = table_of(*conn, "t")->indexes.at(0);
  const auto& inverted = std::get<IndexKind::Inverted>(index.kind.node);
  EXPECT_EQ(std::get<InvertedKind::Ann>(inverted.kind.node).metric, GetParam().metric);
  auto stored = record_of("_schema", "t");
  ASSERT_TRUE(stored.has_value());
  auto decoded = decode_table_schema(*stored);
  ASSERT_TRUE(decoded.has_value());
  auto [tag, parameter] = index_kind_bytes(decoded->indexes.at(0).kind);
  EXPECT_EQ(tag, kAnnKindTag);
  EXPECT_EQ(parameter, static_cast<std::uint8_t>(GetParam().metric));
}

INSTANTIATE_TEST_SUITE_P(Words, AnnMetricBytes,
                         ::testing::Values(MetricCase{"l2", AnnMetric::L2},
                                           MetricCase{"ip", AnnMetric::Inner},
                                           MetricCase{"inner", AnnMetric::Inner},
                                           MetricCase{"inner_product", AnnMetric::Inner},
                                           MetricCase{"cosine", AnnMetric::Cosine}),
                         [](const auto& info) { return info.param.word; });

// A unique index that fails part-way through its rows, in autocommit and inside BEGIN:
// after the failure, the rollback and a reopen, neither the tree nor the definition is
// there.
class CreateIndexUndo : public DdlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CreateIndexUndo, AFailedUniqueIndexLeavesNoTreeAndNoDefinition) {
  const bool in_transaction = GetParam();
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)");
  std::string rows = "INSERT INTO t VALUES (0, 0)";
  for (int i = 1; i < 600; ++i) rows += fmt::format(", ({}, {})", i, i == 599 ? 0 : i);
  run(rows);
  if (in_transaction) run("BEGIN");
  EXPECT_EQ(error_of("CREATE UNIQUE INDEX i ON t (a)"), "unique constraint violated on index 'i'");
  EXPECT_TRUE(index_names(*conn, "t").empty());
  if (in_transaction) run("ROLLBACK");
  EXPECT_FALSE(entries_in("__idx_t_i").has_value());
  EXPECT_TRUE(index_names(*conn, "t").empty());
  reopen();
  EXPECT_TRUE(index_names(*conn, "t").empty());
  EXPECT_FALSE(entries_in("__idx_t_i").has_value());
  run("CREATE INDEX i ON t (a)");
  EXPECT_EQ(entries_in("__idx_t_i"), 600u);
}

INSTANTIATE_TEST_SUITE_P(Modes, CreateIndexUndo, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InBegin" : "Autocommit"; });

// A CREATE INDEX too large to keep its pages in memory writes them to the file before its
// commit, growing the file. Ended without a commit (a duplicate key found at the end of
// a UNIQUE index, in autocommit or inside BEGIN, or a ROLLBACK), it leaves the file at
// its length and every row as it was; the same index committed does grow the file.
struct SpillingIndexEnd {
  std::string name;
  std::vector<std::string> statements;
  std::string failure;  // the message of the one statement that fails, or ""
};

TEST_F(CreateIndex, OneThatSpillsAndEndsWithoutCommitLeavesTheFileAsItWas) {
  constexpr int kRows = 20000;
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT)");
  for (int from = 0; from < kRows; from += 500) {
    std::string rows = "INSERT INTO t VALUES ";
    for (int i = from; i < from + 500; ++i) {
      // The last two rows share a text, which sorts after every other.
      const int text = i == kRows - 1 ? kRows - 2 : i;
      rows +=
          fmt::format("{}({}, '{:06d}{}')", i == from ? "" : ", ", i, text, std::string(400, 'x'));
    }
    run(rows);
  }
  const std::string unique = "unique constraint violated on index 'i'";
  const std::uint64_t length = std::filesystem::file_size(db_path);
  for (const SpillingIndexEnd& c : {
           SpillingIndexEnd{"autocommit", {"CREATE UNIQUE INDEX i ON t (s)"}, unique},
           SpillingIndexEnd{
               "inside BEGIN", {"BEGIN", "CREATE UNIQUE INDEX i ON t (s)", "ROLLBACK"}, unique},
           SpillingIndexEnd{"rolled back", {"BEGIN", "CREATE INDEX i ON t (s)", "ROLLBACK"}, ""},
       }) {
    SCOPED_TRACE(c.name);
    for (const std::string& sql : c.statements) {
      if (sql.starts_with("CREATE") && !c.failure.empty()) {
        EXPECT_EQ(error_of(sql), c.failure);
      } else {
        run(sql);
      }
    }
    EXPECT_EQ(std::filesystem::file_size(db_path), length);
    EXPECT_TRUE(index_names(*conn, "t").empty());
    EXPECT_EQ(count_of(run("SELECT COUNT(*) FROM t WHERE length(s) = 406")),
              static_cast<std::uint64_t>(kRows));
  }
  reopen();
  EXPECT_EQ(count_of(run("SELECT COUNT(*) FROM t WHERE length(s) = 406")),
            static_cast<std::uint64_t>(kRows));
  run("CREATE INDEX i ON t (s)");
  EXPECT_GT(std::filesystem::file_size(db_path), length);
  EXPECT_EQ(entries_in("__idx_t_i"), static_cast<std::uint64_t>(kRows));
}

// CREATE INDEX whose predicate evaluations raise the transaction's cancellation flag
// after a number of rows, with small batches so that it can strike after some have
// been written. The entries gathered on the snapshot are set aside, so the write
// transaction gathers them again in its batches.
struct CancelCase {
  std::string name;
  std::size_t rows_before_cancel;
};

std::size_t g_rows_before_cancel = 0;

ExecResult create_index_cancelled(WriteTxn& txn, Connection& c, const CreateIndexStmt& create,
                                  SnapshotIndexEntries*) {
  if (!txn.cancel) txn.cancel = std::make_shared<buffer::CancelFlag>(0);
  CancellingEvaluator evaluator(*txn.cancel, g_rows_before_cancel);
  IndexBuildSettings settings{&evaluator, PopulateOptions{256}};
  return execute_create_index(txn, c.catalog(), create, settings);
}

class CreateIndexCancellation : public DdlTest, public ::testing::WithParamInterface<CancelCase> {
 protected:
  void SetUp() override {
    DdlTest::SetUp();
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)");
    std::string rows = "INSERT INTO t VALUES (0, 0)";
    for (int i = 1; i < 300; ++i) rows += fmt::format(", ({}, {})", i, i);
    run(rows);
    StatementHandlers handlers = default_statement_handlers();
    handlers.create_index = create_index_cancelled;
    static StatementHandlers installed;
    installed = handlers;
    g_rows_before_cancel = GetParam().rows_before_cancel;
    auto opened = Connection::open(*db, installed);
    ASSERT_TRUE(opened.has_value());
    conn = std::move(*opened);
  }
};

TEST_P(CreateIndexCancellation, IsInterruptedAndLeavesNoEntry) {
  EXPECT_EQ(error_of("CREATE INDEX i ON t (a) WHERE a >= 0"),
            "storage error: the operation was cancelled");
  EXPECT_FALSE(entries_in("__idx_t_i").has_value());
  EXPECT_TRUE(index_names(*conn, "t").empty());
  reopen();
  EXPECT_TRUE(index_names(*conn, "t").empty());
  EXPECT_FALSE(entries_in("__idx_t_i").has_value());
}

INSTANTIATE_TEST_SUITE_P(Moments, CreateIndexCancellation,
                         ::testing::Values(CancelCase{"InTheFirstBatch", 3},
                                           CancelCase{"InALaterBatch", 250}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
