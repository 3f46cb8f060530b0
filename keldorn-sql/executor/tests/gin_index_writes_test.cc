// GIN postings kept by INSERT, UPDATE and DELETE: after each sequence of statements
// every GIN tree equals the one REINDEX rebuilds from the table's rows, and equals the
// postings recomputed row by row.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

using Tree = std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

// Three GIN indexes over one document column: both operator classes, and a partial
// index that keeps only the rows whose kind is 'keep'.
class GinWrites : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    // All three indexes are created while the table is still empty, so each posting a test sees
    // was written by the statements under test and none by the build that CREATE INDEX does over
    // existing rows.
    run_all({"CREATE TABLE d (id INTEGER PRIMARY KEY, doc JSONB, kind TEXT)",
             "CREATE INDEX d_ops ON d USING gin (doc)",
             "CREATE INDEX d_path ON d USING gin (doc) WITH (ops = 'jsonb_path_ops')",
             "CREATE INDEX d_keep ON d USING gin (doc) WHERE kind = 'keep'"});
  }

  // The order of the trees is fixed: expect_rebuilt_equal pairs them by position with its own list
  // of names, so an index added here needs its name added there too.
  std::vector<Tree> gin_trees() {
    return {index_tree("d", "d_ops"), index_tree("d", "d_path"), index_tree("d", "d_keep")};
  }

  // The trees as the statements left them equal the rebuilt ones.
  void expect_rebuilt_equal() {
    // This copy has to be taken before the REINDEX below, which replaces the trees; read
    // afterwards, both sides would hold rebuilt postings and the comparison would prove nothing.
    std::vector<Tree> written = gin_trees();
    // This check also comes before the rebuild, while the trees still hold what the statements
    // wrote.
    expect_indexes_consistent("d");
    run("REINDEX TABLE d");
    std::vector<Tree> rebuilt = gin_trees();
    const char* names[] = {"d_ops", "d_path", "d_keep"};
    for (std::size_t i = 0; i < written.size(); ++i) {
      // EXPECT rather than ASSERT lets the loop go on after a difference, so one run names every
      // index that is wrong, not just the first.
      EXPECT_EQ(written[i], rebuilt[i]) << names[i];
    }
  }
};

// One sequence, run in order against the empty table. The name becomes part of the gtest name, so
// it must be unique in the suite and made of letters and digits.
struct SequenceCase {
  std::string name;
  std::vector<std::string> statements;
  // Postings of d_ops once the statements ran, so an index left empty cannot pass.
  std::size_t ops_postings;
};

// GinWrites already derives from a gtest fixture, so the parameter comes in through
// WithParamInterface instead of TestWithParam. Each case gets its own fixture object and SetUp,
// which is why the cases can all reuse the same ids.
class GinSequences : public GinWrites, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(GinSequences, LeaveTheTreesARebuildWrites) {
  for (const std::string& sql : GetParam().statements) run(sql);
  // A posting is counted per term and row. In DeleteTakesOnlyItsRowsPostings, rows 2 and 3 remain
  // with a key and a value each, which gives 4, although row 1 shared both its terms with row 2.
  // d_ops has no predicate, so moving a row between 'keep' and 'drop' leaves this count alone;
  // such a change shows only in d_keep, through the comparison below.
  EXPECT_EQ(index_entry_count("d", "d_ops"), GetParam().ops_postings);
  expect_rebuilt_equal();
}

// jsonb_ops gives a key term per object key and a value term per scalar, so the
// counts below are the distinct terms of each document.
INSTANTIATE_TEST_SUITE_P(
    Statements, GinSequences,
    ::testing::Values(
        SequenceCase{"DuplicateTermsInOneDocument",
                     {R"(INSERT INTO d VALUES (1, '{"a": [1, 1, "x", "x"], "b": "x"}', 'keep'))"},
                     5},
        SequenceCase{"NestedArraysAndObjects",
                     {R"(INSERT INTO d VALUES (1, '{"a": {"b": [1, [2, {"c": null}]]}}', 'keep'),
                         (2, '[1, [1, 2], {"k": "v"}]', 'drop'), (3, '"s"', 'keep'))"},
                     10},
        SequenceCase{"NullDocumentsHaveNoPostings",
                     {"INSERT INTO d VALUES (1, NULL, 'keep'), (2, NULL, NULL)",
                      R"(INSERT INTO d VALUES (3, '{"a": 1}', 'keep'))"},
                     2},
        SequenceCase{"DeleteTakesOnlyItsRowsPostings",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'), (2, '{"a": 1}', 'drop'),
                         (3, '{"b": [1]}', 'keep'))",
                      "DELETE FROM d WHERE id = 1"},
                     4},
        SequenceCase{"DeleteWithoutWhereEmptiesThem",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'), (2, '{"b": 2}', 'keep'))",
                      "DELETE FROM d"},
                     0},
        SequenceCase{"UpdateChangesTheDocument",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1, "b": 2}', 'keep'))",
                      R"(UPDATE d SET doc = '{"a": 1, "c": [3]}' WHERE id = 1)"},
                     4},
        SequenceCase{"UpdateToAndFromNull",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'), (2, NULL, 'keep'))",
                      R"(UPDATE d SET doc = CASE WHEN id = 1 THEN NULL ELSE '{"z": 0}' END)"},
                     2},
        SequenceCase{"UpdateMovesARowAcrossThePartialPredicate",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'drop'), (2, '{"b": 1}', 'keep'))",
                      "UPDATE d SET kind = CASE WHEN id = 1 THEN 'keep' ELSE 'drop' END"},
                     4},
        SequenceCase{"UpdateOfThePrimaryKeyMovesThePostings",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'))",
                      "UPDATE d SET id = 10 WHERE id = 1"},
                     2},
        SequenceCase{"UpdateLeavingTheDocumentAlone",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'))",
                      "UPDATE d SET kind = 'other' WHERE id = 1"},
                     2},
        SequenceCase{"OnConflictDoUpdateChangesTheDocument",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'), (2, '{"q": 1}', 'keep'))",
                      R"(INSERT INTO d VALUES (1, '{"b": [2, 3]}', 'keep'), (3, '{"c": 1}', 'drop')
                         ON CONFLICT (id) DO UPDATE SET doc = excluded.doc)"},
                     7},
        SequenceCase{"OnConflictDoNothingWritesNothingForTheSkippedRow",
                     {R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'))",
                      R"(INSERT INTO d VALUES (1, '{"b": 2}', 'keep') ON CONFLICT DO NOTHING)"},
                     2}),
    [](const auto& info) { return info.param.name; });

// The new row 2 stands before the duplicate row 1 in the same statement, so an insert that writes
// postings row by row has to take those of row 2 back when the second row fails.
TEST_F(GinWrites, AFailedInsertLeavesNoPostings) {
  run(R"(INSERT INTO d VALUES (1, '{"a": 1}', 'keep'))");
  std::vector<Tree> before = gin_trees();
  EXPECT_EQ(error_of(R"(INSERT INTO d VALUES (2, '{"b": 2}', 'keep'), (1, '{"c": 3}', 'keep'))"),
            "duplicate primary key");
  // Equality with the earlier trees covers the postings of row 1 as well: the refused document
  // must neither replace them nor add the term "c". The rebuild that follows ties the trees to the
  // rows actually left in the table.
  EXPECT_EQ(gin_trees(), before);
  expect_rebuilt_equal();
}

// The document breaks off after the colon. The test fixes no wording for the error, only that
// there is one and that neither the table nor d_ops keeps anything of the row.
TEST_F(GinWrites, ADocumentThatIsNoJsonIsRefusedAndWritesNothing) {
  std::string refused = error_of("INSERT INTO d VALUES (1, '{\"a\": ', 'keep')");
  EXPECT_FALSE(refused.empty());
  EXPECT_TRUE(rows("d").empty());
  EXPECT_EQ(index_entry_count("d", "d_ops"), 0u);
}

// The document arrives as a text value and not as a JSON one, so it must be turned into a document
// before its terms are taken.
TEST_F(GinWrites, ATextParameterIntoTheDocumentIsIndexed) {
  EXPECT_EQ(run("INSERT INTO d VALUES ($1, $2, 'keep')",
                {Value::integer(1), Value::text(R"({"tags": ["a", "b"]})")}),
            1u);
  // The three are the key "tags" and the elements "a" and "b"; a document indexed as one plain
  // string would not give three.
  EXPECT_EQ(index_entry_count("d", "d_ops"), 3u);
  expect_rebuilt_equal();
}

}  // namespace
}  // namespace keldorn::sql::testing
