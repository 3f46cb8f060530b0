// REINDEX through Connection::execute: index trees emptied behind the engine's back
// are refilled from the rows; a table rebuild brings INTERVAL keys to the interval
// collation; a failure on any table undoes the whole statement.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/executor/tests/ddl_test_support.h"
#include "keldorn-sql/executor/tests/index_test_support.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::sql::testing {
namespace {

// Puts index trees, rows or the stored schema out of step with each other, runs a form of REINDEX,
// and then counts or compares the index entries and schema records. The fixture's helpers write
// through their own transactions on the database and commit before they return, so the SQL that
// follows on the connection sees their changes. Index trees are reached by names built from table
// and index, such as __idx_a_ia for index ia on table a.
class Reindex : public DdlTest {
 protected:
  // Empties a tree without the engine knowing; committed.
  void clear_tree(std::string_view tree) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(txn::clear_table(*txn, tree).has_value()) << tree;
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  // Stores a row in the table's own tree only, leaving its indexes as they are.
  void put_row_only(std::string_view table, const std::vector<Value>& row) {
    // The schema is needed to encode the row and to get the table's stored name. No index is
    // touched, so a value that breaks a unique index goes in unnoticed until a rebuild.
    const TableSchema* schema = get_table_ci(conn->catalog(), table);
    ASSERT_NE(schema, nullptr);
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    auto [key, value] = encode_table_row(*schema, row);
    ASSERT_TRUE(txn::table_insert(*txn, schema->name, key, value, true).has_value());
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  // Refers into the connection's catalog instead of copying, so tests ask again after a statement
  // that may change the schema.
  const TableSchema& schema_of(std::string_view table) {
    const TableSchema* schema = get_table_ci(conn->catalog(), table);
    EXPECT_NE(schema, nullptr) << table;
    return *schema;
  }

  // The x values 5, 6 and 7 are distinct, so the unique index can be built. It is filled from the
  // rows already there and holds three entries.
  void make_indexed(std::string_view table, std::string_view index) {
    run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, x INTEGER)", table));
    run(fmt::format("INSERT INTO {} VALUES (1, 5), (2, 6), (3, 7)", table));
    run(fmt::format("CREATE UNIQUE INDEX {} ON {} (x)", index, table));
  }
};

// One REINDEX text and which of the two emptied indexes it is expected to refill.
struct TargetCase {
  std::string name;
  std::string sql;
  bool a_rebuilt;
  bool b_rebuilt;
};

class ReindexTargets : public Reindex, public ::testing::WithParamInterface<TargetCase> {};

// a has index "ia"; b has index "a", which shares its name with table a.
TEST_P(ReindexTargets, RefillOnlyWhatTheyName) {
  make_indexed("a", "ia");
  make_indexed("b", "a");
  // Both trees start empty, so a count of 3 means rebuilt and 0 means left alone.
  clear_tree("__idx_a_ia");
  clear_tree("__idx_b_a");
  run(GetParam().sql);
  EXPECT_EQ(entries_in("__idx_a_ia"), GetParam().a_rebuilt ? 3u : 0u);
  EXPECT_EQ(entries_in("__idx_b_a"), GetParam().b_rebuilt ? 3u : 0u);
}

// The upper-case names check that case is ignored. REINDEX INDEX A reaches b's index a, while the
// bare REINDEX a takes the table and so refills ia; IA matches no table and falls to the index.
INSTANTIATE_TEST_SUITE_P(
    Table, ReindexTargets,
    ::testing::Values(TargetCase{"All", "REINDEX", true, true},
                      TargetCase{"Database", "REINDEX DATABASE", true, true},
                      TargetCase{"Table", "REINDEX TABLE A", true, false},
                      TargetCase{"Index", "REINDEX INDEX A", false, true},
                      TargetCase{"NameOfBothPicksTheTable", "REINDEX a", true, false},
                      TargetCase{"NameOfAnIndexOnly", "REINDEX IA", true, false}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

struct MissingCase {
  std::string name;
  std::string sql;
  std::string message;
};

class ReindexMissing : public Reindex, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(ReindexMissing, NamesWhatItCouldNotFind) {
  make_indexed("a", "ia");
  EXPECT_EQ(error_of(GetParam().sql), GetParam().message);
}

// The messages keep the name as it was typed, and a bare name that matches neither kind is
// reported as a missing table.
INSTANTIATE_TEST_SUITE_P(
    Table, ReindexMissing,
    ::testing::Values(MissingCase{"Table", "REINDEX TABLE Nope", "table 'Nope' not found"},
                      MissingCase{"Index", "REINDEX INDEX Nope", "index 'Nope' not found"},
                      MissingCase{"Either", "REINDEX Nope", "table 'Nope' not found"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST_F(Reindex, ADatabaseWithoutTablesSucceeds) {
  EXPECT_TRUE(std::holds_alternative<ExecutionResult::Ok>(run("REINDEX").node));
}

// Inside BEGIN the statement's own savepoint is what undoes it: a's rebuild is gone
// although a was done before b failed, and the transaction goes on.
TEST_F(Reindex, AFailureOnTheSecondTableUndoesTheFirst) {
  make_indexed("a", "ia");
  make_indexed("b", "ib");
  clear_tree("__idx_a_ia");
  // Row 4 repeats the x = 5 of row 1. Index ib still has its three old entries, so the clash comes
  // up only when REINDEX builds it again from the rows.
  put_row_only("b", {Value::integer(4), Value::integer(5)});
  const auto record = record_of("_schema", "a");
  run("BEGIN");
  EXPECT_EQ(error_of("REINDEX"), "unique constraint violated on index 'ib'");
  EXPECT_EQ(schema_of("a").indexes.size(), 1u);
  run("COMMIT");
  // Still empty as clear_tree left it; a refill of a that survived the error would show 3 here.
  // Index ib likewise keeps its earlier 3 entries.
  EXPECT_EQ(entries_in("__idx_a_ia"), 0u);
  EXPECT_EQ(entries_in("__idx_b_ib"), 3u);
  EXPECT_EQ(record_of("_schema", "a"), record);
}

TEST_F(Reindex, APrimaryKeyUnderItsCollationReportsItsDuplicatesAsTheKeys) {
  run("CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY)");
  run("INSERT INTO t VALUES ('a')");
  // 'a' and 'A' are the same key under NOCASE, so this row goes straight into the table's tree.
  // The expected message has a description of the primary key where an index name would stand.
  put_row_only("t", {Value::text("A")});
  EXPECT_EQ(error_of("REINDEX TABLE t"),
            "unique constraint violated on index 'primary key of 't' under its declared "
            "collation'");
}

TEST_F(Reindex, AnAnnIndexStaysEmptyAndLosesItsSegments) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, e VECTOR(2))");
  run("CREATE INDEX e_ann ON t USING ann (e)");
  seed_entries("__idx_t_e_ann", 2);
  seed_entries("__annseg_t", 2);
  run("REINDEX INDEX e_ann");
  // The index tree is still there with no entries, whereas the segment tree gives no count at all.
  EXPECT_EQ(entries_in("__idx_t_e_ann"), 0u);
  EXPECT_FALSE(entries_in("__annseg_t").has_value());
}

// A schema written before INTERVAL keys were compared by length: column and key
// collation 0.
class ReindexInterval : public Reindex {
 protected:
  void SetUp() override {
    Reindex::SetUp();
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, d INTERVAL)");
    const std::vector<Value> rows{Value::interval(Interval{1, 0, 0}),
                                  Value::interval(Interval{0, 30, 0})};
    auto inserted = conn->execute("INSERT INTO t VALUES (1, $1), (2, $2)", rows);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
    run("CREATE INDEX di ON t (d)");
    // Taken before the schema is changed, as the reference for what a correct rebuild must
    // produce.
    by_length = index_tree("__idx_t_di");
    // A copy, so the connection's catalog stays as it is until the altered record is stored and
    // reopen loads it.
    TableSchema old = schema_of("t");
    old.columns[1].collation = Collation::Binary;
    // The column and the index key each carry a collation of their own, so both have to be set
    // back.
    std::get<ColumnKey>(old.indexes[0].key_parts[0]).collation = Collation::Binary;
    auto bytes = encode_table_schema(old);
    ASSERT_TRUE(bytes.has_value());
    put_record("_schema", "t", *bytes);
    reopen();
    ASSERT_EQ(schema_of("t").columns[1].collation, Collation::Binary);
  }

  using Entries = std::vector<std::pair<ByteBuffer, ByteBuffer>>;

  Entries index_tree(std::string_view tree) {
    Entries entries;
    txn::ReadTxn snapshot = db->begin_read();
    auto walked = txn::snapshot_for_each(
        snapshot, tree,
        [&](std::span<const std::uint8_t> key,
            std::span<const std::uint8_t> value) -> txn::VisitorAnswer<void> {
          // The spans only view the data, so the bytes are copied to outlast the walk.
          entries.emplace_back(ByteBuffer(key.begin(), key.end()),
                               ByteBuffer(value.begin(), value.end()));
          return {};
        });
    EXPECT_TRUE(walked.has_value());
    return entries;
  }

  // The entries as the index was first built, under the interval collation.
  Entries by_length;

  // Decodes the stored record rather than asking the catalog, so a change made only in memory
  // would not pass.
  std::vector<Collation> stored_collations() {
    auto record = record_of("_schema", "t");
    EXPECT_TRUE(record.has_value());
    auto decoded = decode_table_schema(*record);
    EXPECT_TRUE(decoded.has_value());
    return {decoded->columns[1].collation,
            std::get<ColumnKey>(decoded->indexes[0].key_parts[0]).collation};
  }
};

TEST_F(ReindexInterval, ATableRebuildMovesColumnAndKeyToTheIntervalCollation) {
  // After SetUp the tree still holds the by-length keys under a schema that says Binary. This
  // rebuild writes real Binary keys first; without it the comparison after REINDEX TABLE would
  // hold even if that did nothing.
  run("REINDEX INDEX di");
  ASSERT_NE(index_tree("__idx_t_di"), by_length) << "the old collation builds other keys";
  run("REINDEX TABLE t");
  EXPECT_EQ(index_tree("__idx_t_di"), by_length);
  const std::vector<Collation> three{Collation::IntervalLength, Collation::IntervalLength};
  EXPECT_EQ(stored_collations(), three);
  const TableSchema& schema = schema_of("t");
  EXPECT_EQ(schema.columns[1].collation, Collation::IntervalLength);
  EXPECT_EQ(std::get<ColumnKey>(schema.indexes[0].key_parts[0]).collation,
            Collation::IntervalLength);
  EXPECT_EQ(entries_in("__idx_t_di"), 2u);
}

TEST_F(ReindexInterval, AnIndexRebuildLeavesTheSchemaAlone) {
  // The whole record is compared, so any change to the stored schema would show, not just one to
  // the collations.
  const auto record = record_of("_schema", "t");
  run("REINDEX INDEX di");
  EXPECT_EQ(record_of("_schema", "t"), record);
  EXPECT_EQ(schema_of("t").columns[1].collation, Collation::Binary);
}

}  // namespace
}  // namespace keldorn::sql::testing
