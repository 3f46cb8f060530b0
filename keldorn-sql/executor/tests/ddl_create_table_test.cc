#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/encoding/catalog_object_records.h"
#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace ddl_create_table_test {

std::vector<std::string> index_names(const Connection& c, std::string_view table) {
  std::vector<std::string> names;
  if (const TableSchema* schema = get_table_ci(c.catalog(), table)) {
    for (const IndexDef& index : schema->indexes) names.push_back(index.name);
  }
  return names;
}

// A refused CREATE TABLE: its message, and nothing left behind by it.
class CreateTableRefusal : public DdlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CreateTableRefusal, FailsWithItsMessageAndLeavesNothing) {
  const RefusalCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  const std::uint64_t generation = conn->catalog().generation;
  const std::size_t tables = conn->catalog().tables.size();
  EXPECT_EQ(error_of(c.sql), c.message);
  EXPECT_EQ(conn->catalog().tables.size(), tables);
  EXPECT_EQ(conn->catalog().generation, generation);
  EXPECT_FALSE(entries_in("c").has_value()) << "the failed table's tree was left behind";
  EXPECT_FALSE(record_of("_schema", "c").has_value());
}

const std::string kParent = "CREATE TABLE p (id INTEGER PRIMARY KEY, x INTEGER, u TEXT UNIQUE)";

INSTANTIATE_TEST_SUITE_P(
    Table, CreateTableRefusal,
    ::testing::Values(
        RefusalCase{"NoPrimaryKey", {}, "CREATE TABLE c (a INTEGER)", "primary key required"},
        RefusalCase{"ColumnsDifferingInCase",
                    {},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, A TEXT)",
                    "duplicate column: A"},
        RefusalCase{"KeyColumnMissing",
                    {},
                    "CREATE TABLE c (a INTEGER, PRIMARY KEY (b))",
                    "column 'b' not found"},
        RefusalCase{"GeneratedReferencesGenerated",
                    {},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, "
                    "b INTEGER GENERATED ALWAYS AS (a + 1) STORED, "
                    "Cc INTEGER GENERATED ALWAYS AS (a + b * 2) VIRTUAL)",
                    "GENERATED column 'Cc' cannot reference another generated column"},
        RefusalCase{"NameTakenByTable",
                    {"CREATE TABLE t (a INTEGER PRIMARY KEY)"},
                    "CREATE TABLE T (a INTEGER PRIMARY KEY)",
                    "table 'T' already exists"},
        RefusalCase{"UniqueColumnMissing",
                    {},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, UNIQUE (zz))",
                    "column 'zz' not found"},
        RefusalCase{"NamedUniqueRepeated",
                    {},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, b INTEGER, d INTEGER, "
                    "CONSTRAINT u UNIQUE (b), CONSTRAINT U UNIQUE (d))",
                    "index 'U' already exists"},
        RefusalCase{"ForeignKeyParentMissing",
                    {},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, p INTEGER REFERENCES nope (id))",
                    "unsupported: FOREIGN KEY references non-existent table 'nope'"},
        RefusalCase{"ForeignKeyChildColumnMissing",
                    {kParent},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, FOREIGN KEY (zz) REFERENCES p (id))",
                    "column 'zz' not found"},
        RefusalCase{"ForeignKeyReferencedColumnMissing",
                    {kParent},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, p INTEGER REFERENCES p (zz))",
                    "column 'zz' not found"},
        RefusalCase{"ForeignKeyOnUnbackedColumn",
                    {kParent},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, p INTEGER REFERENCES p (x))",
                    "unsupported: no compatible unique index backs the referenced columns in 'p'"},
        RefusalCase{"ForeignKeyColumnCountMismatch",
                    {kParent},
                    "CREATE TABLE c (a INTEGER PRIMARY KEY, b INTEGER, "
                    "FOREIGN KEY (a, b) REFERENCES p (id))",
                    "unsupported: foreign key column count mismatch"},
        RefusalCase{
            "SelfReferenceToUnbackedColumn",
            {},
            "CREATE TABLE c (a INTEGER PRIMARY KEY, b INTEGER, up INTEGER REFERENCES c (b))",
            "unsupported: no compatible unique index backs the referenced columns in 'c'"},
        // "c_" owns the tree "__idx_c___u", which the named constraint "__u" of "c" spells
        // as well; two indexes must never share a tree.
        RefusalCase{"NamedUniqueTreeTakenElsewhere",
                    {"CREATE TABLE c_ (id INTEGER PRIMARY KEY, b TEXT, CONSTRAINT _u UNIQUE (b))"},
                    "CREATE TABLE c (id INTEGER PRIMARY KEY, b TEXT, CONSTRAINT __u UNIQUE (b))",
                    "unsupported: index storage name '__idx_c___u' is taken by another table's "
                    "index"}),
    refusal_case_name);

// The constraint indexes a CREATE TABLE makes, by name, in order.
struct IndexCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;
  std::string table;
  std::vector<std::string> indexes;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
  *os << c.sql;
}

class ConstraintIndexNaming : public DdlTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(ConstraintIndexNaming, MakesTheIndexesWithTheirTrees) {
  const IndexCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  run(c.sql);
  EXPECT_EQ(index_names(*conn, c.table), c.indexes);
  for (const std::string& index : c.indexes) {
    EXPECT_EQ(entries_in(fmt::format("__idx_{}_{}", c.table, index)), 0u) << index;
  }
  reopen();
  EXPECT_EQ(index_names(*conn, c.table), c.indexes) << "after reopening";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintIndexNaming,
    ::testing::Values(
        IndexCase{"PlainTable", {}, "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)", "t", {}},
        IndexCase{"UniqueOverTheKeyNeedsNone",
                  {},
                  "CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, b), UNIQUE (a, b))",
                  "t",
                  {}},
        IndexCase{"UniqueOverTheKeyReorderedGetsOne",
                  {},
                  "CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, b), UNIQUE (b, a))",
                  "t",
                  {"__uq_t_0"}},
        IndexCase{"TwoIdenticalUniquesMakeOne",
                  {},
                  "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, UNIQUE (b), UNIQUE (b))",
                  "t",
                  {"__uq_t_0"}},
        IndexCase{"NamedUnique",
                  {},
                  "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, CONSTRAINT Ub UNIQUE (b))",
                  "t",
                  {"ub"}},
        IndexCase{"NocaseKey",
                  {},
                  "CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER)",
                  "t",
                  {"__pk_t"}},
        // The UNIQUE over the key is skipped as the key's own; the key still needs its
        // equality index.
        IndexCase{"NocaseKeyWithUniqueOverIt",
                  {},
                  "CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER, UNIQUE (k))",
                  "t",
                  {"__pk_t"}},
        IndexCase{"PkNameOwnedByAnotherTable",
                  {"CREATE TABLE x (a INTEGER PRIMARY KEY, b TEXT, CONSTRAINT __pk_t UNIQUE (b))"},
                  "CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY)",
                  "t",
                  {"__pk_t_1"}},
        // "t_" owns "__idx_t___pk_t" through its index "_pk_t": the generated name moves on.
        IndexCase{"PkTreeOwnedByAnotherTable",
                  {"CREATE TABLE t_ (a INTEGER PRIMARY KEY, b TEXT, CONSTRAINT _pk_t UNIQUE (b))"},
                  "CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY)",
                  "t",
                  {"__pk_t_1"}},
        IndexCase{"UnnamedForeignKey",
                  {kParent},
                  "CREATE TABLE c (a INTEGER PRIMARY KEY, p INTEGER REFERENCES p (id))",
                  "c",
                  {"__fk_c_0"}},
        IndexCase{"NamedForeignKeyToUniqueColumn",
                  {kParent},
                  "CREATE TABLE c (a INTEGER PRIMARY KEY, pu TEXT, "
                  "CONSTRAINT ToP FOREIGN KEY (pu) REFERENCES p (u))",
                  "c",
                  {"__fk_c_top"}},
        IndexCase{"ForeignKeyBackedByUnique",
                  {kParent},
                  "CREATE TABLE c (a INTEGER PRIMARY KEY, p INTEGER UNIQUE REFERENCES p (id))",
                  "c",
                  {"__uq_c_0"}},
        IndexCase{"TwoForeignKeysOverOneColumn",
                  {kParent},
                  "CREATE TABLE c (a INTEGER PRIMARY KEY, p INTEGER, "
                  "FOREIGN KEY (p) REFERENCES p (id), FOREIGN KEY (p) REFERENCES p (id))",
                  "c",
                  {"__fk_c_0"}},
        IndexCase{"SelfReference",
                  {},
                  "CREATE TABLE c (id INTEGER PRIMARY KEY, up INTEGER REFERENCES c (id))",
                  "c",
                  {"__fk_c_0"}}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

using CreateTable = DdlTest;

TEST_F(CreateTable, StoresTheFoldedSchema) {
  run("CREATE TABLE Docs (ID INTEGER, Part INTEGER, Body TEXT NOT NULL DEFAULT 'x', "
      "PRIMARY KEY (Part, ID), CHECK (ID > 0)) STRICT");
  const TableSchema* docs = get_table_ci(conn->catalog(), "DOCS");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->name, "docs");
  ASSERT_EQ(docs->columns.size(), 3u);
  EXPECT_EQ(docs->columns[2].name, "body");
  EXPECT_EQ(docs->columns[2].position, 2u);
  EXPECT_FALSE(docs->columns[2].nullable);
  EXPECT_EQ(docs->columns[2].default_sql, std::optional<std::string>("'x'"));
  EXPECT_EQ(docs->primary_key, (std::vector<std::uint16_t>{1, 0}));
  EXPECT_EQ(docs->value_columns, (std::vector<std::size_t>{2}));
  EXPECT_EQ(docs->check_constraints.size(), 1u);
  EXPECT_TRUE(docs->strict);
  auto record = record_of("_schema", "docs");
  ASSERT_TRUE(record.has_value());
  auto decoded = decode_table_schema(*record);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(same_schema(*decoded, *docs));
  EXPECT_EQ(entries_in("docs"), 0u);
}

TEST_F(CreateTable, IfNotExistsLeavesTheStoredTableAlone) {
  run("CREATE TABLE t (a INTEGER PRIMARY KEY)");
  auto before = record_of("_schema", "t");
  const std::uint64_t generation = conn->catalog().generation;
  run("CREATE TABLE IF NOT EXISTS T (b TEXT PRIMARY KEY, c INTEGER)");
  EXPECT_EQ(record_of("_schema", "t"), before);
  EXPECT_EQ(conn->catalog().generation, generation);
  EXPECT_EQ(get_table_ci(conn->catalog(), "t")->columns.size(), 1u);
}

TEST_F(CreateTable, AViewsNameIsRefusedEvenWithIfNotExists) {
  ViewDef view{"v", "SELECT 1", {}};
  auto record = encode_view_definition(view);
  ASSERT_TRUE(record.has_value());
  put_record("_views", "v", *record);
  EXPECT_EQ(error_of("CREATE TABLE V (a INTEGER PRIMARY KEY)"), "view 'V' already exists");
  EXPECT_EQ(error_of("CREATE TABLE IF NOT EXISTS v (a INTEGER PRIMARY KEY)"),
            "view 'v' already exists");
  EXPECT_FALSE(entries_in("v").has_value());
}

TEST_F(CreateTable, FailureInsideATransactionLeavesItUsable) {
  run("BEGIN");
  run("CREATE TABLE a (id INTEGER PRIMARY KEY)");
  EXPECT_EQ(error_of("CREATE TABLE b (id INTEGER PRIMARY KEY, x INTEGER REFERENCES nope (id))"),
            "unsupported: FOREIGN KEY references non-existent table 'nope'");
  run("CREATE TABLE c (id INTEGER PRIMARY KEY)");
  run("COMMIT");
  EXPECT_EQ(entries_in("a"), 0u);
  EXPECT_FALSE(entries_in("b").has_value());
  EXPECT_EQ(entries_in("c"), 0u);
  reopen();
  EXPECT_NE(get_table_ci(conn->catalog(), "a"), nullptr);
  EXPECT_EQ(get_table_ci(conn->catalog(), "b"), nullptr);
  EXPECT_NE(get_table_ci(conn->catalog(), "c"), nullptr);
}

// Built in code: a text of 32769 column definitions is not what is being tested.
CreateTableStmt wide_table(std::size_t columns) {
  CreateTableStmt create;
  create.name = "wide";
  for (std::size_t i = 0; i < columns; ++i) {
    sql::ColumnSpec column;
    column.name = fmt::format("c{}", i);
    column.data_type = DataType::of(ValueTag::Integer);
    create.columns.push_back(std::move(column));
  }
  create.primary_key = {"c0"};
  return create;
}

struct WidthCase {
  std::string name;
  std::size_t columns;
  std::string message;
};

class CreateTableWidth : public DdlTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(CreateTableWidth, HoldsTheRowAndSchemaLimits) {
  const WidthCase& c = GetParam();
  auto result = conn->execute_statement(Statement{wide_table(c.columns)});
  if (c.message.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(get_table_ci(conn->catalog(), "wide")->columns.size(), c.columns);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(get_table_ci(conn->catalog(), "wide"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateTableWidth,
    ::testing::Values(WidthCase{"KeyPlusRowLimit", 32768, ""},
                      WidthCase{"OneOverTheRowLimit", 32769,
                                "invalid value: encoded row exceeds 32767 physical columns"},
                      WidthCase{"OverTheSchemaLimit", 65536,
                                "invalid value: schema exceeds 65535 logical columns"}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

}  // namespace ddl_create_table_test
}  // namespace
}  // namespace keldorn::sql::testing
