/*
 * Tests filling a new index tree from rows already stored, from one-entry batches up to builds
 * spread over several threads. The tree tests seed rows, call the fixture's populate(), and check
 * the tree's entries or the error; for inverted indexes the expected entries are often computed
 * row by row. Since populate() creates the same tree each time, a test that builds twice drops it
 * in between. Batch, run and stretch sizes may change how the work is split, but not the entries.
 * Other tests drive the posting run, its cursor and the term functions directly.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "keldorn-base/short_hash.h"
#include "keldorn-buffer/tree_check.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-sql/executor/ddl/populate_index.h"
#include "keldorn-sql/executor/helpers/posting_run.h"
#include "keldorn-sql/executor/helpers/row_postings.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/tests/index_test_support.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/savepoint.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {
namespace {

using testing::CatalogTest;
using testing::make_table;
using testing::parsed;
using testing::seed_rows;
using testing::tree_entries;

// id INTEGER key, a INTEGER, s TEXT, j JSON
TableSchema table_t() {
  return make_table("t", {{"id"}, {"a"}, {"s", ValueTag::Text}, {"j", ValueTag::Json}});
}

// `a` is a Value rather than a number so that a test can store NULL by passing Value(). The
// document defaults to NULL too, and such a row adds nothing to the GIN index.
std::vector<Value> row(std::int64_t id, Value a, std::string s = "x", Value j = Value()) {
  return {Value::integer(id), std::move(a), Value::text(s), std::move(j)};
}

// Columns are positions in table_t: 1 is a, 2 is s, 3 is j. The index is named "i" throughout,
// which is what makes the fixture's fixed tree name fit every definition built from this one.
IndexDef btree_on(std::vector<std::uint16_t> columns, bool unique = false) {
  return make_index_def("i", std::move(columns), {}, unique, std::nullopt, nullptr);
}

// Takes the B-tree definition and swaps only its kind. The default operator class is used, which
// is the class 0 that the tests pass to gin_keys when they work out the expected keys.
IndexDef gin_on_j() {
  IndexDef index = btree_on({3});
  index.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Gin{}}}};
  return index;
}

// English full text over s.
IndexDef fts_on_s() {
  IndexDef index = btree_on({2});
  index.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Fts{1}}}};
  return index;
}

// Keeps one write transaction open for the whole test. Seeding, building and reading back all go
// through it and no test here commits it, so a test sees its own uncommitted rows and trees.
class IndexPopulation : public CatalogTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the next step begins a transaction on its
    // database.
    CatalogTest::SetUp();
    auto begun = db->begin_write();
    ASSERT_TRUE(begun.has_value());
    // The transaction is an optional member because it can only be made once the database is
    // there; emplace moves the begun one in.
    txn.emplace(std::move(*begun));
    table = table_t();
  }

  // Compiles, creates the tree "__idx_t_i" and fills it.
  SqlResult<void> populate(const IndexDef& index, RowContext context = index_build_context(nullptr),
                           PopulateOptions options = {}) {
    // Compiling comes before the tree is created, so a refused definition returns its error with
    // no tree made. If filling fails later, nothing in this helper removes the tree; that is left
    // to the test, as the cancellation test does with a savepoint.
    auto compiled = compile_index(table, index, context);
    if (!compiled) return std::unexpected(compiled.error());
    EXPECT_TRUE(txn::create_table(*txn, tree).has_value());
    return populate_index(*compiled, *txn, tree, options);
  }

  // Every row's own postings under `index`, as row writes make them, in key order.
  std::vector<std::pair<ByteBuffer, ByteBuffer>> expected_postings(
      const IndexDef& index, std::span<const std::vector<Value>> rows) {
    std::vector<std::pair<ByteBuffer, ByteBuffer>> expected;
    // Works for inverted kinds only, as a B-tree has no postings. It never touches the tree or the
    // batching code, so it gives a result independent of how a build splits its work.
    auto target = inverted_target(table, index);
    EXPECT_TRUE(target.has_value());
    if (!target) return expected;
    for (const auto& r : rows) {
      // The row key is the first column alone, id in table_t. Tests that replace the table keep
      // their key in that position too.
      auto postings = row_postings(*target, r, std::span(r).first(1), nullptr);
      EXPECT_TRUE(postings.has_value());
      // A fatal assertion cannot be used in a function that returns a value, so a failure is
      // recorded and a partial list returned. Callers check HasFailure() before they compare
      // against it.
      if (!postings) return expected;
      for (auto& p : *postings) expected.emplace_back(std::move(p.key), std::move(p.value));
    }
    // Rows are visited one after another, so their postings come out grouped by row. The tree
    // lists entries by key, term first, hence the sort before comparing.
    std::sort(expected.begin(), expected.end());
    return expected;
  }

  std::optional<txn::WriteTxn> txn;
  TableSchema table;
  std::string tree = index_tree_name("t", "i");
};

TEST_F(IndexPopulation, AUniqueIndexRefusesADuplicateButLetsNullsCoexist) {
  seed_rows(*txn, table, {row(1, Value()), row(2, Value()), row(3, Value::integer(7))});
  ASSERT_TRUE(populate(btree_on({1}, true)).has_value());
  // The two NULLs in a count as distinct under the unique index, and both rows are indexed, not
  // skipped, so all three rows have an entry.
  EXPECT_EQ(tree_entries(*txn, tree).size(), 3u);

  // Row 4 repeats the 7 of row 3. The tree is dropped before the second build because populate()
  // creates it anew under the same name.
  seed_rows(*txn, table, {row(4, Value::integer(7))});
  ASSERT_TRUE(txn::drop_table(*txn, tree).has_value());
  auto clash = populate(btree_on({1}, true));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind(), SqlErrorKind::UniqueViolation);
  EXPECT_EQ(clash.error().message(), "unique constraint violated on index 'i'");
}

TEST_F(IndexPopulation, AUniqueIndexFindsADuplicateThatLiesInAnotherBatch) {
  std::vector<std::vector<Value>> rows;
  // Row 180 is given 1003, the value row 3 already has from 1000 + 3. The other values are
  // distinct, so this pair is the only possible clash.
  for (int i = 0; i < 200; ++i) rows.push_back(row(i, Value::integer(i == 180 ? 1003 : 1000 + i)));
  seed_rows(*txn, table, rows);
  // A handful of entries a batch: rows 3 and 180 meet only when the sorted runs merge.
  auto clash = populate(btree_on({1}, true), index_build_context(nullptr), {300});
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind(), SqlErrorKind::UniqueViolation);
}

TEST_F(IndexPopulation, BatchesMergeIntoTheTreeAndReleaseTheirScratchPages) {
  std::vector<std::vector<Value>> rows;
  // 7919 and 3000 have no common factor, so the values are a permutation of 0 to 2999, far from
  // row order: row 1 gets 1919 and row 2 gets 838. Each batch therefore spans much of the key
  // range, and the runs have to be interleaved by the merge.
  for (int i = 0; i < 3000; ++i) rows.push_back(row(i, Value::integer((i * 7919) % 3000)));
  seed_rows(*txn, table, rows);
  // Taken after seeding, so pages the inserts may have freed are not counted as the build's.
  const std::size_t freed_before = txn->freed_pages.size();
  ASSERT_TRUE(populate(btree_on({1}), index_build_context(nullptr), {8192}).has_value());
  const auto entries = tree_entries(*txn, tree);
  ASSERT_EQ(entries.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  // The runs' scratch pages are freed again; a build frees nothing else.
  EXPECT_GT(txn->freed_pages.size(), freed_before + 3);
}

TEST_F(IndexPopulation, APartialIndexSkipsRowsWhosePredicateIsNotTrue) {
  // Only row 1 passes: 5 > 0 is true, NULL > 0 is NULL and so not true, and -1 > 0 is false. The
  // key column is s, so the predicate reads a column the key does not need.
  seed_rows(*txn, table, {row(1, Value::integer(5)), row(2, Value()), row(3, Value::integer(-1))});
  IndexDef index = btree_on({2});
  index.predicate_sql = "a > 0";
  index.predicate_expr = parsed("a > 0");
  ASSERT_TRUE(populate(index).has_value());
  EXPECT_EQ(tree_entries(*txn, tree).size(), 1u);
}

TEST_F(IndexPopulation, APartialIndexEvaluatesItsPredicateOncePerRow) {
  seed_rows(*txn, table, {row(1, Value::integer(5)), row(2, Value()), row(3, Value::integer(9))});
  IndexDef index = btree_on({1});
  index.predicate_sql = "a > 0";
  index.predicate_expr = parsed("a > 0");
  buffer::CancelFlag flag{0};
  // With the largest possible limit this evaluator never raises the flag and serves purely as a
  // counter. The key is a plain column, so the three calls counted are the predicate's, one for
  // each row, including the NULL row that is then left out.
  testing::CancellingEvaluator counting(flag, std::numeric_limits<std::size_t>::max());
  ASSERT_TRUE(populate(index, RowContext{&counting, &flag}).has_value());
  EXPECT_EQ(counting.calls(), 3u);
  EXPECT_EQ(tree_entries(*txn, tree).size(), 2u);
}

TEST_F(IndexPopulation, GinPostsEachDistinctKeyAndSkipsNullDocuments) {
  seed_rows(*txn, table,
            {row(1, Value(), "x", Value::json(R"({"a": 1, "b": [1, 1]})")), row(2, Value())});
  ASSERT_TRUE(populate(gin_on_j()).has_value());
  // The 1 that appears twice in the array must give one key. Counting against gin_keys for row 1
  // alone also shows that row 2, whose document is NULL, posted nothing.
  auto keys = gin_keys(Value::json(R"({"a": 1, "b": [1, 1]})"), 0, nullptr);
  ASSERT_TRUE(keys.has_value());
  auto entries = tree_entries(*txn, tree);
  ASSERT_EQ(entries.size(), keys->size());
  ByteBuffer row_key;
  encode_key_value(Value::integer(1), row_key);
  // Entries are compared by position, which relies on gin_keys listing its keys in ascending
  // order, as the tree does. Each entry's key is a GIN key joined to the row key, and its value is
  // empty because GIN keeps no positions.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, make_posting_key((*keys)[i], row_key));
    EXPECT_TRUE(entries[i].second.empty());
  }
}

TEST_F(IndexPopulation, AnAnnIndexTreeStaysEmpty) {
  // The replacement table is still called "t", so the fixture's tree name stays right. Position 1
  // is now the vector column, which btree_on({1}) below refers to.
  table = make_table("t", {{"id"}, {"v", ValueTag::Vector}});
  table.columns[1].data_type = DataType::vector(2);
  const float v[] = {1.0f, 2.0f};
  seed_rows(*txn, table, {{Value::integer(1), Value::vector(v)}});
  IndexDef index = btree_on({1});
  index.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Ann{}}}};
  // Building an ANN index succeeds and its tree exists, yet no row is written to it. A caller must
  // not take an empty tree for a failed build.
  ASSERT_TRUE(populate(index).has_value());
  EXPECT_TRUE(tree_entries(*txn, tree).empty());
}

struct BatchCase {
  std::string name;
  // Both limits are in bytes, not entries. They are passed as the first two fields of
  // PopulateOptions.
  std::size_t batch_bytes;
  std::size_t posting_run_bytes;
};

class IndexBatches : public IndexPopulation, public ::testing::WithParamInterface<BatchCase> {
 protected:
  // The tree an index gets in one batch, then in the case's batches and runs.
  std::pair<std::vector<std::pair<ByteBuffer, ByteBuffer>>,
            std::vector<std::pair<ByteBuffer, ByteBuffer>>>
  whole_and_batched(const IndexDef& index) {
    // The first build uses the default options and gives the reference. The tree is dropped after
    // each of the two builds, both so that the second can create it and so that the caller can go
    // on to another index.
    EXPECT_TRUE(populate(index).has_value());
    auto whole = tree_entries(*txn, tree);
    EXPECT_TRUE(txn::drop_table(*txn, tree).has_value());
    EXPECT_TRUE(populate(index, index_build_context(nullptr),
                         {GetParam().batch_bytes, GetParam().posting_run_bytes})
                    .has_value());
    auto batched = tree_entries(*txn, tree);
    EXPECT_TRUE(txn::drop_table(*txn, tree).has_value());
    return {std::move(whole), std::move(batched)};
  }
};

TEST_P(IndexBatches, GiveTheEntriesOfOneWholeBatch) {
  const char* words[] = {"cats", "dogs", "running", "the", "fox", "jumped", "over", "lazy"};
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 300; ++i) {
    // Row 9 gets "dogs dogs jumped w9": 9 % 8 and 9 / 8 both pick "dogs", and 45 % 8 picks
    // "jumped". Some rows thus repeat a word, which has to become one posting with two positions.
    std::string text =
        fmt::format("{} {} {} w{}", words[i % 8], words[(i / 8) % 8], words[(i * 5) % 8], i % 17);
    rows.push_back(row(i, i % 7 == 0 ? Value() : Value::integer(i % 50), text,
                       Value::json(fmt::format(R"({{"k{}": {}}})", i % 5, i))));
  }
  seed_rows(*txn, table, rows);
  // Covers a two-column B-tree, whose first column is NULL in every seventh row, and both inverted
  // kinds that store postings. Since the two builds could agree and both be wrong, the full-text
  // tree is also compared with postings computed without a build.
  for (const IndexDef& index : {btree_on({1, 2}), gin_on_j(), fts_on_s()}) {
    auto [whole, batched] = whole_and_batched(index);
    EXPECT_EQ(batched, whole);
  }

  // The full-text tree holds exactly the rows' own postings, as row writes make them.
  auto expected = expected_postings(fts_on_s(), rows);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(whole_and_batched(fts_on_s()).second, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, IndexBatches,
    ::testing::Values(BatchCase{"OneEntryEach", 1, 1}, BatchCase{"AFewEntries", 300, 200},
                      BatchCase{"AllAtOnce", kIndexBatchBytes, kPostingRunBytes}),
    [](const auto& info) { return info.param.name; });

// Runs merged by term hand the tree each posting once, in key order; a term holding the
// separator byte, whose keys interleave with a shorter term's by row, is merged key by key.
struct RunTermsCase {
  std::string name;
  std::vector<std::string> lexemes;
};

class PostingRunMerge : public IndexPopulation,
                        public ::testing::WithParamInterface<RunTermsCase> {};

TEST_P(PostingRunMerge, StoresEveryRowsPostingsOnce) {
  // Column 2 becomes a TSVECTOR, so the test decides the exact bytes of each term. Text would pass
  // through the parser, which could not be relied on to give a term holding the separator.
  table = make_table("t", {{"id"}, {"a"}, {"s", ValueTag::TsVector}, {"j", ValueTag::Json}});
  const auto& lexemes = GetParam().lexemes;
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 200; ++i) {
    LexemeMap map;
    for (std::size_t l = 0; l < lexemes.size(); ++l) {
      // Leaves out lexemes in a rotating pattern: row 0 lacks numbers 0 and 3, row 1 lacks 2, row
      // 2 lacks 1 and 4. Terms thus have different sets of rows, and with five lexemes no row is
      // left without postings.
      if ((i + l) % 3 == 0) continue;
      ASSERT_TRUE(add_lexeme_position(map, lexemes[l], static_cast<std::uint16_t>(l + 1), 0));
    }
    auto bytes = encode_tsvector(map, nullptr);
    ASSERT_TRUE(bytes.has_value());
    // 37 and 1000 have no common factor, so the 200 ids are distinct but do not follow the
    // insertion order: row 27 gets 999 and row 28 gets 36.
    rows.push_back(
        {Value::integer(i * 37 % 1000), Value::integer(i), Value::ts_vector(*bytes), Value()});
  }
  seed_rows(*txn, table, rows);
  auto expected = expected_postings(fts_on_s(), rows);
  ASSERT_FALSE(HasFailure());
  // The batch limit stays at its default and only the run limit changes, from 1 byte up to the
  // normal size. The expected postings are computed once, as the run size must not affect them.
  for (const std::size_t run_bytes : {std::size_t{1}, std::size_t{600}, kPostingRunBytes}) {
    ASSERT_TRUE(populate(fts_on_s(), index_build_context(nullptr), {kIndexBatchBytes, run_bytes})
                    .has_value());
    EXPECT_EQ(tree_entries(*txn, tree), expected) << run_bytes;
    ASSERT_TRUE(txn::drop_table(*txn, tree).has_value());
  }
}

// A posting key is the term, the byte 1F, then the row key. The keys of "a" start 61 1F and those
// of "a\x1F\x01" start 61 1F 01, so the row bytes decide which comes first and term order is not
// enough. The literals are joined with + because a hex escape takes in all hex digits after it,
// and the "b" would be read as part of it.
INSTANTIATE_TEST_SUITE_P(Terms, PostingRunMerge,
                         ::testing::Values(RunTermsCase{"PlainTerms", {"a", "ab", "b", "ba", "c"}},
                                           RunTermsCase{"TermsHoldingTheSeparator",
                                                        {"a", std::string("a\x1F") + "b",
                                                         std::string("a\x1F"),
                                                         std::string("a\x1F\x01"), "b"}}),
                         [](const auto& info) { return info.param.name; });

// A run's cursor gives every posting once in key order, whether the terms alone give
// that order (ascending rows) or the keys are compared whole (rows out of order, a term
// holding the separator), and a dropped row leaves none of its postings.
struct RunOrderCase {
  std::string name;
  std::vector<std::uint8_t> row_keys;
  std::vector<std::string> terms;
};

class PostingRunOrder : public ::testing::TestWithParam<RunOrderCase> {};

// Runs one set of postings through both ways of reading a cursor, fill() with at() and next(), and
// compares each with a list sorted by whole key. Two rules vary the input: a term is left out
// where (r + t) % 3 is 0, and each fourth row is dropped after its postings were added.
TEST_P(PostingRunOrder, CursorGivesEveryKeptPostingInKeyOrder) {
  const RunOrderCase& c = GetParam();
  PostingRun run;
  std::vector<std::pair<ByteBuffer, ByteBuffer>> expected;
  for (std::size_t r = 0; r < c.row_keys.size(); ++r) {
    // A two-byte row key whose first byte is shared, so keys differ only at their end.
    const std::vector<std::uint8_t> row_key = {0x10, c.row_keys[r]};
    run.begin_row(row_key);
    for (std::size_t t = 0; t < c.terms.size(); ++t) {
      if ((r + t) % 3 == 0) continue;
      const std::span<const std::uint8_t> term(
          reinterpret_cast<const std::uint8_t*>(c.terms[t].data()), c.terms[t].size());
      // Because multiples of 3 were skipped above, a list is 4 or 6 bytes long, and its bytes hold
      // the row number. A posting paired with another row's positions would therefore show up in
      // the comparison.
      const std::vector<std::uint8_t> positions(2 * (1 + (r + t) % 3),
                                                static_cast<std::uint8_t>(r));
      run.add(term, positions);
      // Rows 3, 7, 11 and so on are added to the run but not to the expected list, since
      // drop_row() follows for them.
      if (r % 4 != 3) expected.emplace_back(make_posting_key(term, row_key), positions);
    }
    // Every fourth row is refused after its postings were added.
    if (r % 4 == 3) run.drop_row();
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The size must count kept postings only, so drop_row() has to take back what the row had added.
  EXPECT_EQ(run.size(), expected.size());
  // One entry at a time, a chunk that does not line up with the number of terms, and one larger
  // than any case's total, which is at most 120 rows by 5 terms. Where a chunk ends must not lose
  // or repeat an entry.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    PostingRun::Cursor cursor(run);
    std::vector<std::pair<ByteBuffer, ByteBuffer>> got;
    // fill() returns how many entries it made ready, and 0 ends the loop. Each key and value is
    // copied out before the next fill.
    while (const std::size_t count = cursor.fill(chunk)) {
      for (std::size_t i = 0; i < count; ++i) {
        const auto [key, value] = cursor.at(i);
        got.emplace_back(ByteBuffer(key.begin(), key.end()),
                         ByteBuffer(value.begin(), value.end()));
      }
    }
    EXPECT_EQ(got, expected) << chunk;
  }
  // A new cursor is needed, as the ones above have been read to their end. The run itself is not
  // changed by reading.
  PostingRun::Cursor one_by_one(run);
  std::vector<std::pair<ByteBuffer, ByteBuffer>> got;
  while (const auto entry = one_by_one.next()) {
    got.emplace_back(ByteBuffer(entry->first.begin(), entry->first.end()),
                     ByteBuffer(entry->second.begin(), entry->second.end()));
  }
  EXPECT_EQ(got, expected);
}

// Both formulas must give distinct bytes. Ascending keys are 0, 2, 4 and so on, which fits a byte
// for up to 128 rows. The others step by 37 modulo the prime 251, so they go 0, 37, 74 up to 222
// and then fall back to 8, which puts the rows out of order.
std::vector<std::uint8_t> row_key_bytes(std::size_t count, bool ascending) {
  std::vector<std::uint8_t> keys;
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(static_cast<std::uint8_t>(ascending ? 2 * i : (i * 37) % 251));
  }
  return keys;
}

// In the last case the single term is skipped for rows 0 and 3, and row 3 is also the one dropped.
// drop_row() thus runs on a row with no postings and must leave those of rows 1 and 2 alone, so
// two are expected.
INSTANTIATE_TEST_SUITE_P(
    Rows, PostingRunOrder,
    ::testing::Values(
        RunOrderCase{"AscendingRows", row_key_bytes(120, true), {"b", "a", "ab", "ba", "c"}},
        RunOrderCase{"RowsOutOfOrder", row_key_bytes(120, false), {"b", "a", "ab", "ba", "c"}},
        RunOrderCase{"TermsHoldingTheSeparator",
                     row_key_bytes(120, true),
                     {"a", std::string("a\x1F") + "b", std::string("a\x1F"), "b"}},
        RunOrderCase{"DroppedRowWithoutPostings", {7, 9, 11, 13}, {"a"}}),
    [](const auto& info) { return info.param.name; });

// A row whose terms come as occurrences in the value's order gets the postings the same
// terms give grouped and sorted: one per distinct term, its positions in order without
// repeats, whether the rows ascend or not; a row dropped mid-way leaves nothing.
struct OccurrenceCase {
  std::string name;
  std::vector<std::uint8_t> row_keys;
  // Each row's occurrences; a row given as {"!drop"} is begun, filled and dropped.
  std::vector<std::vector<std::pair<std::string, std::uint16_t>>> rows;
};

class PostingRunOccurrences : public ::testing::TestWithParam<OccurrenceCase> {};

// Builds two runs side by side. One gets each occurrence as it comes, the other gets the same
// terms already grouped and sorted by the test, and the two must end up alike.
TEST_P(PostingRunOccurrences, GiveTheGroupedPostings) {
  const OccurrenceCase& c = GetParam();
  PostingRun by_occurrence;
  PostingRun grouped;
  auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    const std::vector<std::uint8_t> row_key = {0x10, c.row_keys[r]};
    by_occurrence.begin_row(row_key);
    // "!drop" is only a marker to this test. It is still added as a term like the others, so the
    // dropped row really has something to leave behind.
    const bool drop = !c.rows[r].empty() && c.rows[r].front().first == "!drop";
    std::map<std::string, std::vector<std::uint8_t>> terms;
    for (const auto& [term, position] : c.rows[r]) {
      // The caller supplies the hash along with the term, computed over exactly the term's bytes.
      by_occurrence.add_occurrence(bytes(term), base::short_hash(term.data(), term.size()),
                                   position);
      auto& words = terms[term];
      // A position is stored as two bytes, low byte first, so 300 becomes 2C 01.
      const std::uint8_t low = static_cast<std::uint8_t>(position);
      const std::uint8_t high = static_cast<std::uint8_t>(position >> 8);
      // Drops a position equal to the last one stored for the term, so {"a", 7} twice gives 07 00
      // once. Comparing with the last alone is enough because the cases list a term's positions in
      // ascending order.
      if (words.size() >= 2 && words[words.size() - 2] == low && words.back() == high) continue;
      words.push_back(low);
      words.push_back(high);
    }
    // A dropped row gets no end_occurrences() call, and the grouped run never begins it, so any
    // trace it left in the first run shows as a difference.
    if (drop) {
      by_occurrence.drop_row();
      continue;
    }
    // Closes the row after its last occurrence. This is where the row is finished before the next
    // begin_row(), and it is called for a row without occurrences as well.
    by_occurrence.end_occurrences();
    grouped.begin_row(row_key);
    // std::map walks its terms in byte order, so the grouped run receives each row's terms sorted
    // and once each.
    for (const auto& [term, words] : terms) grouped.add(bytes(term), words);
  }
  auto all = [](const PostingRun& run) {
    std::vector<std::pair<ByteBuffer, ByteBuffer>> got;
    PostingRun::Cursor cursor(run);
    while (const auto entry = cursor.next()) {
      got.emplace_back(ByteBuffer(entry->first.begin(), entry->first.end()),
                       ByteBuffer(entry->second.begin(), entry->second.end()));
    }
    return got;
  };
  EXPECT_EQ(by_occurrence.size(), grouped.size());
  EXPECT_EQ(all(by_occurrence), all(grouped));
  // The run's record of having met the separator byte must not depend on which way the terms were
  // added.
  EXPECT_EQ(by_occurrence.term_holds_separator(), grouped.term_holds_separator());
}

// In the first case row 1 comes down to a at 2 and 4, b at 1, 3 and 6, and c at 5. In the third,
// row keys fall from 9 to 3, one row is dropped, and the next has no occurrences at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, PostingRunOccurrences,
    ::testing::Values(
        OccurrenceCase{"InterleavedRepeats",
                       {1, 2, 3},
                       {{{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"c", 5}, {"b", 6}},
                        {{"a", 1}},
                        {{"c", 1}, {"c", 2}, {"c", 300}}}},
        OccurrenceCase{"RepeatedPositions", {1, 2}, {{{"a", 7}, {"a", 7}, {"b", 7}}, {{"a", 9}}}},
        OccurrenceCase{"RowsOutOfOrderAndDropped",
                       {9, 3, 5, 1},
                       {{{"b", 1}, {"a", 2}, {"b", 3}},
                        {{"!drop", 1}, {"a", 2}},
                        {},
                        {{"a", 1}, {"d", 2}, {"a", 3}}}},
        OccurrenceCase{"TermsHoldingTheSeparator",
                       {1, 2},
                       {{{"a", 1}, {std::string("a\x1F") + "b", 2}, {"a", 3}},
                        {{std::string("a\x1F"), 1}, {"a", 2}}}}),
    [](const auto& info) { return info.param.name; });

// A run whose cursor builds its keys whole counts what that takes: the heap the cursor
// holds after building is within what the run counts beyond a run of the same postings
// the terms alone order (the same lists and row keys of the same length).
struct WholeCostCase {
  std::string name;
  bool shuffled_rows;
  bool separator_term;
};

// Adds the bytes in use inside the heap to those in blocks mapped on their own. Large allocations
// are usually of the second sort, so without hblkhd the buffers of a big cursor could go
// uncounted.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Makes 2000 rows of 50 terms, 100,000 postings, for any flags. The flags change the order of the
// row keys and one byte in some terms, but no length and no count, so two runs differ in memory
// only by what the run counts for building whole keys.
PostingRun filled_run(bool shuffled_rows, bool separator_term) {
  constexpr std::size_t kRows = 2000;
  constexpr std::size_t kTermsPerRow = 50;
  PostingRun run;
  for (std::size_t r = 0; r < kRows; ++r) {
    // An odd multiplier permutes the rows' numbers, so the keys keep their length.
    const std::uint64_t n = shuffled_rows ? (r * 7919) % kRows : r;
    std::vector<std::uint8_t> row_key = {0x01};
    // Writes the number high byte first after a fixed 0x01, so byte order equals number order and
    // a key is always 9 bytes long.
    for (int b = 7; b >= 0; --b) row_key.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
    run.begin_row(row_key);
    for (std::size_t t = 0; t < kTermsPerRow; ++t) {
      // 7 and 500 have no common factor, so the 50 terms of a row are distinct. Zero padding keeps
      // them at four characters: row 1 starts with w013.
      std::string term = fmt::format("w{:03}", (r * 13 + t * 7) % 500);
      // The first term gets one extra byte in either case, the separator or an x, so that w013
      // grows to five bytes both times and the term lengths do not account for any difference.
      if (t == 0) term += static_cast<char>(separator_term ? kPostingSeparator : 'x');
      const std::vector<std::uint8_t> positions = {static_cast<std::uint8_t>(t), 1};
      run.add({reinterpret_cast<const std::uint8_t*>(term.data()), term.size()}, positions);
    }
  }
  return run;
}

class PostingRunWholeCost : public ::testing::TestWithParam<WholeCostCase> {};

TEST_P(PostingRunWholeCost, CountsTheKeysTheCursorBuilds) {
  const WholeCostCase& c = GetParam();
  // The baseline: ascending rows and no separator in a term, so the terms alone give the key order
  // and no whole keys are needed.
  const PostingRun ordered = filled_run(false, false);
  const PostingRun run = filled_run(c.shuffled_rows, c.separator_term);
  ASSERT_EQ(run.size(), ordered.size());
  ASSERT_GT(run.memory_bytes(), ordered.memory_bytes());
  const std::size_t counted = run.memory_bytes() - ordered.memory_bytes();
  // Measured once both runs exist. Only the cursor's construction lies between the two readings,
  // and the cursor is a named object so that it still holds its memory at the second one.
  const std::size_t before = heap_in_use();
  const PostingRun::Cursor cursor(run);
  const std::size_t after = heap_in_use();
  // The sizes are unsigned, so a smaller second reading is taken as 0 instead of wrapping to a
  // huge number.
  EXPECT_LE(after > before ? after - before : 0, counted);
  // What is counted is what building the keys whole takes, not a multiple of it.
  EXPECT_LE(counted, run.size() * (PostingRun::Cursor::whole_bytes_per_posting() + 16));
}

INSTANTIATE_TEST_SUITE_P(Runs, PostingRunWholeCost,
                         ::testing::Values(WholeCostCase{"RowsOutOfOrder", true, false},
                                           WholeCostCase{"TermHoldingTheSeparator", false, true},
                                           WholeCostCase{"Both", true, true}),
                         [](const auto& info) { return info.param.name; });

// A TEXT column's terms reach the tree as the rows' own postings, as row writes make
// them from the grouped terms: words repeated and interleaved, stop words, words past the
// storable positions, text that is not ASCII, an empty text, under both configurations.
struct TextTermsCase {
  std::string name;
  std::uint8_t config;
};

class TextIndexTerms : public IndexPopulation,
                       public ::testing::WithParamInterface<TextTermsCase> {};

TEST_P(TextIndexTerms, ReachTheTreeAsTheRowsOwnPostings) {
  IndexDef index = fts_on_s();
  index.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Fts{GetParam().config}}}};
  std::string past_the_positions;
  // Alternates one word with two, so the 16390 rounds give 8195 times 3, or 24585 words, well past
  // position 16383. The repeated words go on beyond the last position that can be stored.
  for (int i = 0; i < 16390; ++i) past_the_positions += i % 2 == 0 ? "cats " : "late dogs ";
  const std::vector<std::string> texts = {
      "cats dogs cats and the dogs cats",
      "The running fox, the FOX runs; foxes ran",
      "",
      "a an the of",
      "Ærø café naïve café Ærø",
      past_the_positions,
      "one two three two one",
  };
  std::vector<std::vector<Value>> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.push_back(row(static_cast<std::int64_t>(i), Value::integer(1), texts[i]));
  }
  // Ids are the positions in the list above. The empty text, and under the English configuration
  // the text of stop words alone, are rows that may add no posting, and the build must carry on
  // past them.
  seed_rows(*txn, table, rows);
  auto expected = expected_postings(index, rows);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(populate(index).has_value());
  EXPECT_EQ(tree_entries(*txn, tree), expected);
}

INSTANTIATE_TEST_SUITE_P(Configs, TextIndexTerms,
                         ::testing::Values(TextTermsCase{"Simple", 0}, TextTermsCase{"English", 1}),
                         [](const auto& info) { return info.param.name; });

// A batch large enough to be turned into postings on several threads gives the rows' own
// postings, whether they stay in one run or go to several, and fails with the first
// failing row's error, whatever thread read the rows after it.
struct SlicedCase {
  std::string name;
  // A function rather than a definition, so the index is made when the test body calls it and not
  // while the parameter list is set up.
  IndexDef (*index)();
  std::size_t posting_run_bytes;
  // Cases that name only three fields keep the normal stretch size.
  std::size_t built_stretch_bytes = kBuiltStretchBytes;
};

class SlicedBatches : public IndexPopulation, public ::testing::WithParamInterface<SlicedCase> {};

IndexDef simple_fts_on_s() {
  IndexDef index = fts_on_s();
  index.kind = IndexKind{IndexKind::Inverted{InvertedKind{InvertedKind::Fts{0}}}};
  return index;
}

std::vector<std::vector<Value>> sliced_rows(std::size_t count) {
  const char* words[] = {"cats", "dogs", "running", "the", "fox", "jumped", "over", "lazy"};
  std::vector<std::vector<Value>> rows;
  for (std::size_t i = 0; i < count; ++i) {
    // The first word comes back as the fifth, so every text repeats at least one term. Row 9 reads
    // "dogs dogs jumped w9 dogs". The numbered word takes 301 values, which adds many terms with
    // few rows each to the few that have many.
    std::string text = fmt::format("{} {} {} w{} {}", words[i % 8], words[(i / 8) % 8],
                                   words[(i * 5) % 8], i % 301, words[i % 8]);
    rows.push_back(row(static_cast<std::int64_t>(i), Value::integer(1), text,
                       Value::json(fmt::format(R"({{"k{}": {}}})", i % 5, i % 97))));
  }
  return rows;
}

TEST_P(SlicedBatches, GiveTheRowsOwnPostings) {
  const IndexDef index = GetParam().index();
  const auto rows = sliced_rows(6000);
  seed_rows(*txn, table, rows);
  // Computed row by row on this thread, so it does not depend on the slicing being tested.
  auto expected = expected_postings(index, rows);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(
      populate(index, index_build_context(nullptr),
               {kIndexBatchBytes, GetParam().posting_run_bytes, GetParam().built_stretch_bytes})
          .has_value());
  // The tree is small enough that none of it left the page map.
  const txn::OpenTable& built = *txn::open_table_record(*txn, tree).value();
  // Walks the tree's pages from the root. The number of entries found there, the count kept in the
  // table's record and the number expected must all agree; a build that writes leaves directly has
  // to set the record itself.
  auto stats = buffer::check_tree(txn->pages, built.root);
  ASSERT_TRUE(stats.has_value()) << stats.error().message();
  EXPECT_EQ(stats->entries, expected.size());
  EXPECT_EQ(built.entry_count, expected.size());
  EXPECT_EQ(tree_entries(*txn, tree), expected);
  // Later writes into the tree find it as any other.
  for (std::size_t i = 0; i < expected.size(); i += 97) {
    // Replaces every 97th posting by the same key with 0x01 appended, which touches entries all
    // along the tree. The key is copied before it is lengthened, and the expected list follows
    // each change.
    ASSERT_TRUE(txn::table_delete(*txn, tree, expected[i].first).has_value());
    ByteBuffer key = expected[i].first;
    key.push_back(0x01);
    ASSERT_TRUE(txn::table_insert(*txn, tree, key, expected[i].second, false).has_value());
    expected[i].first = std::move(key);
  }
  // Sorted again rather than assuming that the lengthened keys kept their places.
  std::sort(expected.begin(), expected.end());
  // The record is looked up afresh, because the deletes and inserts may have given the tree
  // another root.
  auto after = buffer::check_tree(txn->pages, txn::open_table_record(*txn, tree).value()->root);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(tree_entries(*txn, tree), expected);
}

// The cases vary two things: the run limit, where 16384 bytes makes the postings go to several
// runs, and the length of the stretches of leaves built from a single run.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SlicedBatches,
    ::testing::Values(SlicedCase{"EnglishOneRun", fts_on_s, kPostingRunBytes},
                      SlicedCase{"EnglishShortStretches", fts_on_s, kPostingRunBytes, 3 * 8096},
                      SlicedCase{"SimpleOneLeafStretches", simple_fts_on_s, kPostingRunBytes, 8096},
                      SlicedCase{"EnglishManyRuns", fts_on_s, 16384},
                      SlicedCase{"SimpleOneRun", simple_fts_on_s, kPostingRunBytes},
                      SlicedCase{"GinManyRuns", gin_on_j, 16384}),
    [](const auto& info) { return info.param.name; });

// The keys of each leaf of a tree held in the page map, leaves in key order.
std::vector<std::vector<ByteBuffer>> leaf_keys(const txn::WriteTxn& txn, std::uint32_t root) {
  std::vector<std::vector<ByteBuffer>> leaves;
  // An explicit stack of pages still to visit takes the place of recursion. It starts with the
  // root, which may itself be a leaf.
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const std::uint32_t id = stack.back();
    stack.pop_back();
    const page::PageBody& body = *txn.pages.at(id);
    const std::size_t count = page::cell_count(body);
    if (page::page_type(body) == static_cast<std::uint16_t>(page::PageType::Leaf)) {
      auto& keys = leaves.emplace_back();
      for (std::size_t i = 0; i < count; ++i) {
        // Keys are copied into buffers of their own, since the caller drops the tree before it
        // compares the leaves.
        const auto key = page::leaf_read_cell(body, i).value().key;
        keys.emplace_back(key.begin(), key.end());
      }
      continue;
    }
    // A branch with n cells has n + 1 children. They are pushed last to first so that the leftmost
    // is popped next: for 2 cells the order pushed is 2, 1, 0 and child 0 is visited first. This
    // is what puts the leaves in key order.
    for (std::size_t i = count + 1; i-- > 0;) stack.push_back(page::child_at(body, i).value());
  }
  return leaves;
}

// An index built from one run of postings has the leaves of the ascending road, each
// filled in key order, however many threads the pool lends the build and wherever its
// stretches of leaves end.
class BuiltLeafLayout : public IndexPopulation, public ::testing::WithParamInterface<SlicedCase> {};

TEST_P(BuiltLeafLayout, IsTheSameOnOneThreadAndOnSeveral) {
  const IndexDef index = GetParam().index();
  // The rows are seeded once and both builds read the same ones, so the number of threads is the
  // only difference between them.
  seed_rows(*txn, table, sliced_rows(6000));
  const PopulateOptions options{kIndexBatchBytes, GetParam().posting_run_bytes,
                                GetParam().built_stretch_bytes};
  const auto build_on = [&](int threads) {
    // The arena caps how many threads may work on what runs inside execute(). With 1 the calling
    // thread does all the work.
    tbb::task_arena arena(threads);
    const auto built =
        arena.execute([&] { return populate(index, index_build_context(nullptr), options); });
    EXPECT_TRUE(built.has_value()) << built.error().message();
    const std::uint32_t root = txn::open_table_record(*txn, tree).value()->root;
    auto leaves = leaf_keys(*txn, root);
    // Dropped after the leaves were copied, so that the next call can create the tree again.
    EXPECT_TRUE(txn::drop_table(*txn, tree).has_value());
    return leaves;
  };
  const auto alone = build_on(1);
  const auto pooled = build_on(4);
  // Guards the test itself: with only a few leaves there would be no boundaries between stretches
  // worth comparing.
  ASSERT_GT(alone.size(), 3u);
  ASSERT_EQ(pooled.size(), alone.size());
  // Compares leaf by leaf, not as one list, so a key that moved across a leaf boundary counts as a
  // difference even though the entries as a whole are equal.
  for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(pooled[i], alone[i]) << "leaf " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, BuiltLeafLayout,
    ::testing::Values(SlicedCase{"EnglishLongStretches", fts_on_s, kPostingRunBytes},
                      SlicedCase{"EnglishShortStretches", fts_on_s, kPostingRunBytes, 3 * 8096},
                      SlicedCase{"SimpleOneLeafStretches", simple_fts_on_s, kPostingRunBytes, 8096},
                      SlicedCase{"GinShortStretches", gin_on_j, kPostingRunBytes, 3 * 8096}),
    [](const auto& info) { return info.param.name; });

TEST_F(IndexPopulation, ASlicedBatchFailsWithItsFirstFailingRowsError) {
  auto rows = sliced_rows(6000);
  // Both documents are cut-off JSON that is stored as it stands and fails only when its keys are
  // taken. Row 700 comes first and its error must win, even if another thread reaches row 5000
  // sooner.
  rows[700][3] = Value::json("{");
  rows[5000][3] = Value::json("[1,");
  seed_rows(*txn, table, rows);
  auto first = gin_keys(rows[700][3], 0, nullptr);
  ASSERT_FALSE(first.has_value());
  auto later = gin_keys(rows[5000][3], 0, nullptr);
  ASSERT_FALSE(later.has_value());
  // The two messages have to differ, or the last check could not tell which row's error was
  // returned.
  ASSERT_NE(first.error().message(), later.error().message());
  auto populated = populate(gin_on_j());
  ASSERT_FALSE(populated.has_value());
  EXPECT_EQ(populated.error().message(), first.error().message());
}

struct CancelCase {
  std::string name;
  std::size_t calls_before_cancel;
  std::size_t batch_bytes;
};

class IndexCancellation : public IndexPopulation,
                          public ::testing::WithParamInterface<CancelCase> {};

TEST_P(IndexCancellation, IsInterruptedAndTheRollbackLeavesNoEntry) {
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 400; ++i) rows.push_back(row(i, Value::integer(i)));
  seed_rows(*txn, table, rows);
  // Taken after seeding and before populate() creates the tree, so the rollback takes away the
  // tree as well as its entries and keeps the rows.
  auto savepoint = txn::create_savepoint(*txn);
  ASSERT_TRUE(savepoint.has_value());
  IndexDef index = btree_on({1});
  // True for every row. It is there so that the evaluator is called once a row, which is what lets
  // the case choose the moment of cancellation.
  index.predicate_sql = "a >= 0";
  index.predicate_expr = parsed("a >= 0");
  buffer::CancelFlag flag{0};
  testing::CancellingEvaluator cancelling(flag, GetParam().calls_before_cancel);
  auto populated = populate(index, RowContext{&cancelling, &flag}, {GetParam().batch_bytes});
  ASSERT_FALSE(populated.has_value());
  EXPECT_EQ(populated.error().message(), "storage error: the operation was cancelled");
  // With a limit of 10 the build must stop after 11 evaluations out of 400 rows. A larger count
  // would mean that rows were still read after the flag was raised.
  EXPECT_EQ(cancelling.calls(), GetParam().calls_before_cancel + 1);
  flag.store(0);
  ASSERT_TRUE(txn::rollback_to_savepoint(*txn, std::move(*savepoint)).has_value());
  EXPECT_FALSE(testing::tree_exists(*txn, tree));
}

// The second case cancels after 300 rows with batches of 512 bytes, so earlier batches have
// already been handled by then.
INSTANTIATE_TEST_SUITE_P(Moments, IndexCancellation,
                         ::testing::Values(CancelCase{"DuringTheWalk", 10, kIndexBatchBytes},
                                           CancelCase{"InALaterBatch", 300, 512}),
                         [](const auto& info) { return info.param.name; });

TEST(IndexTerms, PostingKeysAndTermSources) {
  const std::uint8_t term[] = {'c', 'a', 't'};
  const std::uint8_t key[] = {0x01, 0x02};
  EXPECT_EQ(make_posting_key(term, key),
            (std::vector<std::uint8_t>{0x63, 0x61, 0x74, 0x1F, 0x01, 0x02}));
  // The name "a" occurs at two levels and 2 occurs twice in the array. The keys must come out
  // sorted with no two equal, as building a posting for each of them relies on that.
  auto repeated = gin_keys(Value::json(R"({"a": {"a": 1}, "b": [2, 2]})"), 0, nullptr);
  ASSERT_TRUE(repeated.has_value());
  EXPECT_TRUE(std::is_sorted(repeated->begin(), repeated->end()));
  EXPECT_EQ(std::adjacent_find(repeated->begin(), repeated->end()), repeated->end());
  // A NULL value has no keys and is not an error, which is how rows without a document are
  // skipped.
  auto none = gin_keys(Value(), 1, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The second argument picks the source of the terms, 0 for GIN and 1 for full text in these
  // tests. Another number gives an empty list, not an error.
  auto other_source = fts_index_terms(Value::json("[1]"), 7, 0, nullptr);
  ASSERT_TRUE(other_source.has_value());
  EXPECT_TRUE(other_source->empty());
  // The configuration is checked even though the value is NULL and would have no terms.
  auto bad_config = fts_index_terms(Value(), 1, 2, nullptr);
  ASSERT_FALSE(bad_config.has_value());
  EXPECT_EQ(bad_config.error().message(), "invalid value: unknown FTS config_id: 2");
}

// A run of documents through the row's term source, each step's keys checked against
// the document's own, once through a holder that keeps them and once without one: a
// repeated document, another operator class of the same bytes, a document between two
// copies of another, one too long to keep, and a cancelled run of a document the holder
// keeps. A second holder, as another statement or transaction, keeps none of the
// first's documents, and a holder keeps only its last one.
TEST(IndexTerms, GinTermsOfARunOfDocumentsAreEachDocumentsOwn) {
  struct Step {
    std::string document;
    std::uint8_t op_class;
  };
  // The 300 characters of padding are what make this document too long for the holder.
  const std::string long_document =
      fmt::format(R"({{"pad": "{}", "n": 1}})", std::string(300, 'x'));
  const std::vector<Step> steps = {
      {R"({"a": {"b": 1}, "c": [2, "x"]})", 1},
      {R"({"a": {"b": 1}, "c": [2, "x"]})", 1},
      {R"({"a": {"b": 1}, "c": [2, "x"]})", 0},
      {"null", 1},
      {"{}", 1},
      {R"({"a": {"b": 1}, "c": [2, "x"]})", 1},
      {long_document, 1},
      {long_document, 1},
      {"null", 1},
  };
  KeptGinKeys statement_keys;
  // The null pointer is cast because the braces need elements of one type. The holder goes first
  // and is left untouched by the second pass, so it still has the last step's document afterwards.
  for (KeptGinKeys* kept : {&statement_keys, static_cast<KeptGinKeys*>(nullptr)}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.document + " class " + std::to_string(step.op_class) +
                   (kept != nullptr ? " kept" : " unkept"));
      auto value = parse_jsonb_text(step.document);
      ASSERT_TRUE(value.has_value());
      auto expected = gin_keys(*value, step.op_class, nullptr);
      ASSERT_TRUE(expected.has_value());
      auto terms = fts_index_terms(*value, 0, step.op_class, nullptr, kept);
      ASSERT_TRUE(terms.has_value());
      std::vector<GinKey> got;
      for (const IndexTerm& t : *terms) {
        EXPECT_TRUE(t.positions.empty());
        got.push_back(t.term);
      }
      EXPECT_EQ(got, *expected);
      if (kept != nullptr) {
        // After each step the holder must have that step's document under that operator class,
        // except for the long one, which still gets the right keys but is not kept.
        EXPECT_EQ(statement_keys.keeps(*value, step.op_class), step.document != long_document);
      }
    }
  }
  auto seen = parse_jsonb_text("null");
  ASSERT_TRUE(seen.has_value());
  // The last step was "null" with class 1, so the holder has the answer ready. The call below must
  // fail all the same: a raised flag counts even where no work is left.
  ASSERT_TRUE(statement_keys.keeps(*seen, 1));
  buffer::CancelFlag flag{1};
  auto cancelled = fts_index_terms(*seen, 0, 1, &flag, &statement_keys);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), interrupted_error().message());

  KeptGinKeys next_statement_keys;
  EXPECT_FALSE(next_statement_keys.keeps(*seen, 1));
  auto other = parse_jsonb_text(R"({"k": "v"})");
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(fts_index_terms(*other, 0, 1, nullptr, &next_statement_keys).has_value());
  EXPECT_TRUE(next_statement_keys.keeps(*other, 1));
  // The new document went through the second holder only, so the first still has "null". Once it
  // reads the new document itself, "null" is gone.
  EXPECT_FALSE(statement_keys.keeps(*other, 1));
  EXPECT_TRUE(statement_keys.keeps(*seen, 1));
  ASSERT_TRUE(fts_index_terms(*other, 0, 1, nullptr, &statement_keys).has_value());
  EXPECT_FALSE(statement_keys.keeps(*seen, 1));
}

// "lexeme:position bytes" of each full-text term, or "error: <message>".
std::string fts_terms_text(const Value& value, std::uint8_t config) {
  auto terms = fts_index_terms(value, 1, config, nullptr);
  if (!terms) return "error: " + terms.error().message();
  std::string out;
  for (const IndexTerm& t : *terms) {
    if (!out.empty()) out += ' ';
    out.append(t.term.begin(), t.term.end());
    out += ':';
    // Two hex digits for each stored byte, so positions 1 and 3 print as 01000300.
    for (const std::uint8_t b : t.positions) out += fmt::format("{:02X}", b);
  }
  return out;
}

TEST(IndexTerms, FullTextTermsOfTextAndTsvector) {
  // The dropped word "and" still takes position 2, so the two "cats" stand at 1 and 3.
  // Configuration 0 keeps it and does not stem, and the terms come in byte order, not in text
  // order.
  EXPECT_EQ(fts_terms_text(Value::text("cats and cats"), 1), "cat:01000300");
  EXPECT_EQ(fts_terms_text(Value::text("cats and cats"), 0), "and:0200 cats:01000300");
  // 'cat':5A as stored keeps its weight bits.
  const Value weighted = Value::ts_vector(
      std::vector<std::uint8_t>{0, 1, 0, 0, 0, 3, 0, 'c', 'a', 't', 1, 0, 5, 0xC0});
  EXPECT_EQ(fts_terms_text(weighted, 1), "cat:05C0");
  // NULL gives no terms, while a value of a type that cannot be indexed gives an error that names
  // the type.
  EXPECT_EQ(fts_terms_text(Value(), 1), "");
  EXPECT_EQ(fts_terms_text(Value::integer(3), 1),
            "error: unsupported: FTS index requires TEXT or TSVECTOR, got INTEGER");
  EXPECT_EQ(fts_terms_text(Value::ts_vector(std::vector<std::uint8_t>{0, 1}), 1),
            "error: invalid value: truncated tsvector header");
  // Words past position 16383 are left out, as to_tsvector leaves them out.
  std::string long_text;
  // Fills positions 1 to 16383 with one word each, so "late" would be at 16384. Configuration 0
  // drops no stop words, so its absence is due to the position alone.
  for (int i = 0; i < 16383; ++i) long_text += "a ";
  long_text += "late";
  EXPECT_EQ(fts_terms_text(Value::text(long_text), 0).find("late"), std::string::npos);
}

}  // namespace
}  // namespace keldorn::sql
