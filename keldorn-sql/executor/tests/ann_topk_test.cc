// The approximate vector top-k strategy: the same rows as the exact strategy on seeded
// tables (every metric, filters, residuals, NULL and zero vectors), the tail of rows
// appended after the index was made, and the cache's admission and publication rules.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/eval/functions/random_generator.h"
#include "keldorn-sql/executor/ann_topk/ann_index_cache.h"
#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"
#include "keldorn-sql/executor/ann_topk/checked_rows.h"
#include "keldorn-sql/executor/ann_topk/exec_ann_topk.h"
#include "keldorn-sql/executor/ann_topk/exec_vector_topk.h"
#include "keldorn-sql/executor/helpers/choose_select_strategy.h"
#include "keldorn-sql/executor/helpers/parallel_gets.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/executor/helpers/select_projection.h"
#include "keldorn-sql/executor/tests/scan_test_support.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace ann_topk_test {

using scan_testing::select_of;

constexpr int kDim = 8;

struct Generated {
  std::vector<float> vector;  // empty: NULL
  std::string cat;
  std::int64_t n = 0;
};

class AnnTopKTest : public SelectTest {
 protected:
  // docs(id INTEGER PRIMARY KEY, cat TEXT, n INTEGER, e VECTOR(8)) with an ANN index
  // of `metric` filtered by cat and n, and `count` seeded rows from id `first`.
  void make_table(const char* metric, std::size_t count, std::uint32_t seed, std::int64_t first = 1,
                  std::uint32_t categories = 10) {
    run_all({"CREATE TABLE docs (id INTEGER PRIMARY KEY, cat TEXT, n INTEGER, e VECTOR(8))"});
    run(
        fmt::format("CREATE INDEX docs_e ON docs USING ann (e) WITH (metric = '{}', "
                    "filters = 'cat,n')",
                    metric));
    store(generate(count, seed, categories), first);
  }

  std::vector<Generated> generate(std::size_t count, std::uint32_t seed, std::uint32_t categories) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<Generated> rows(count);
    for (Generated& g : rows) {
      const auto kind = gen() % 100;
      if (kind >= 3) {
        g.vector.resize(kDim);
        for (float& v : g.vector) v = kind == 3 ? 0.0f : value(gen);
      }
      g.cat = fmt::format("c{}", gen() % categories);
      g.n = static_cast<std::int64_t>(gen() % 7);
    }
    return rows;
  }

  // Writes the rows straight into the table's tree, ids from `first`.
  void store(const std::vector<Generated>& rows, std::int64_t first) {
    auto txn = db->begin_write();
    ASSERT_TRUE(txn.has_value());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Generated& g = rows[i];
      const auto key = scan_testing::key_of({Value::integer(first + std::int64_t(i))});
      const auto row =
          scan_testing::row_of({Value::text(g.cat), Value::integer(g.n),
                                g.vector.empty() ? Value::null() : Value::vector(g.vector)});
      ASSERT_TRUE(txn::table_insert(*txn, "docs", key, row, true).has_value());
    }
    ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  }

  const TableSchema& docs() { return *get_table_ci(conn->catalog(), "docs"); }

  // The ANN strategy's answer to one statement, or a plan error when it is not planned so.
  SqlResult<QueryResult> ann_answer(const SelectStmt& select) {
    auto strategy = choose_select_strategy(select, docs());
    if (!strategy || strategy->code != SelectStrategyCode::AnnTopK) {
      return std::unexpected(SqlError::plan("not planned for the index"));
    }
    txn::ReadTxn snapshot = db->begin_read();
    return exec_ann_topk(*strategy->ann, snapshot, conn->catalog().extensions.get(), select,
                         docs());
  }

  // The ANN strategy's and the exact strategy's whole answers to one query.
  std::pair<QueryResult, QueryResult> both_results(const std::string& sql) {
    const SelectStmt select = select_of(sql);
    auto strategy = choose_select_strategy(select, docs());
    if (!strategy || strategy->code != SelectStrategyCode::AnnTopK) {
      ADD_FAILURE() << "not planned for the index: " << sql;
      return {};
    }
    txn::ReadTxn snapshot = db->begin_read();
    auto ann =
        exec_ann_topk(*strategy->ann, snapshot, conn->catalog().extensions.get(), select, docs());
    auto exact = exec_vector_topk(*match_vector_order_by(select, docs()).value(),
                                  TableReader(snapshot, nullptr), docs(), select);
    EXPECT_TRUE(ann.has_value()) << sql << ": " << ann.error().message();
    EXPECT_TRUE(exact.has_value()) << sql << ": " << exact.error().message();
    if (!ann || !exact) return {};
    return {std::move(*ann), std::move(*exact)};
  }

  // The ids of the ANN strategy's and the exact strategy's answers to one query.
  std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> both(const std::string& sql) {
    const SelectStmt select = select_of(sql);
    auto strategy = choose_select_strategy(select, docs());
    EXPECT_TRUE(strategy.has_value()) << sql;
    if (!strategy || strategy->code != SelectStrategyCode::AnnTopK) {
      ADD_FAILURE() << "not planned for the index: " << sql;
      return {};
    }
    txn::ReadTxn snapshot = db->begin_read();
    auto ann =
        exec_ann_topk(*strategy->ann, snapshot, conn->catalog().extensions.get(), select, docs());
    auto match = match_vector_order_by(select, docs());
    EXPECT_TRUE(match.has_value() && match->has_value());
    auto exact = exec_vector_topk(**match, TableReader(snapshot, nullptr), docs(), select);
    EXPECT_TRUE(ann.has_value()) << sql << ": " << ann.error().message();
    EXPECT_TRUE(exact.has_value()) << sql << ": " << exact.error().message();
    if (!ann || !exact) return {};
    return {ids(*ann), ids(*exact)};
  }

  static std::vector<std::int64_t> ids(const QueryResult& result) {
    std::vector<std::int64_t> out;
    for (const Row& row : result.rows) out.push_back(row[0].as_integer());
    return out;
  }

  std::string query_vector(std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::string text = "CAST('[";
    for (int i = 0; i < kDim; ++i) text += fmt::format("{}{}", i ? "," : "", value(gen));
    return text + "]' AS VECTOR(8))";
  }

  std::shared_ptr<const vector::AnnCacheEntry> cached(const std::string& key) {
    auto locked = conn->catalog().extensions->lock();
    auto entry = cached_ann_entry(locked, key);
    EXPECT_TRUE(entry.has_value());
    return entry ? *entry : nullptr;
  }
};

struct EquivalenceCase {
  const char* name;
  const char* metric;
  const char* op;
  std::size_t rows;
};

class AnnEquivalenceTest : public AnnTopKTest,
                           public ::testing::WithParamInterface<EquivalenceCase> {};

TEST_P(AnnEquivalenceTest, SameRowsAsTheExactStrategy) {
  const auto& c = GetParam();
  make_table(c.metric, c.rows, 7);
  const std::vector<std::string> wheres = {"",
                                           "WHERE cat = 'c3' ",
                                           "WHERE cat IN ('c1', 'c4') AND n = 2 ",
                                           "WHERE cat = 'c2' AND n > 3 ",
                                           "WHERE n IN (1, 5) AND id % 3 = 0 ",
                                           "WHERE cat = 'unknown' "};
  const std::vector<std::string> windows = {"LIMIT 10", "NULLS LAST LIMIT 7 OFFSET 3", "LIMIT 40"};
  for (std::uint32_t q = 0; q < 3; ++q) {
    for (const auto& where : wheres) {
      for (const auto& window : windows) {
        const std::string sql = fmt::format("SELECT id FROM docs {}ORDER BY e {} {} {}", where,
                                            c.op, query_vector(100 + q), window);
        auto [ann, exact] = both(sql);
        EXPECT_EQ(ann, exact) << sql;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, AnnEquivalenceTest,
                         ::testing::Values(EquivalenceCase{"L2Small", "l2", "<->", 300},
                                           EquivalenceCase{"InnerSmall", "inner", "<#>", 300},
                                           EquivalenceCase{"CosineSmall", "cosine", "<=>", 300},
                                           EquivalenceCase{"L2Large", "l2", "<->", 20000},
                                           EquivalenceCase{"CosineLarge", "cosine", "<=>", 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A select list that repeats the ORDER BY distance gets the exact strategy's values to
// the bit and its output names, for the index's rows, the tail's, NULL and zero vectors
// alike, whether the statement reads the vector column elsewhere or not.
TEST_F(AnnTopKTest, ARepeatedDistanceIsTheExactStrategysValueUnderItsName) {
  const std::pair<const char*, const char*> metrics[] = {
      {"l2", "<->"}, {"inner", "<#>"}, {"cosine", "<=>"}};
  for (const auto& [metric, op] : metrics) {
    SCOPED_TRACE(metric);
    run("DROP TABLE IF EXISTS docs");
    make_table(metric, 300, 17);
    const std::string d = fmt::format("e {} {}", op, query_vector(9));
    const std::vector<std::string> lists = {
        fmt::format("id, {}", d), fmt::format("{} AS near, cat, {}", d, d),
        fmt::format("id, e, {}", d), fmt::format("id, ({}) + 1", d)};
    const std::pair<const char*, const char*> windows[] = {
        {"", "NULLS LAST LIMIT 400"}, {"", "LIMIT 30 OFFSET 5"}, {"WHERE cat = 'c3' ", "LIMIT 8"}};
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& list : lists) {
        for (const auto& [where, window] : windows) {
          const std::string sql =
              fmt::format("SELECT {} FROM docs {}ORDER BY {} {}", list, where, d, window);
          auto [ann, exact] = both_results(sql);
          EXPECT_EQ(ann.columns, exact.columns) << sql;
          ASSERT_EQ(ann.rows.size(), exact.rows.size()) << sql;
          for (std::size_t r = 0; r < ann.rows.size(); ++r) {
            ASSERT_EQ(ann.rows[r].size(), exact.rows[r].size()) << sql;
            for (std::size_t c = 0; c < ann.rows[r].size(); ++c) {
              EXPECT_TRUE(identical(ann.rows[r][c], exact.rows[r][c]))
                  << sql << " row " << r << " column " << c;
            }
          }
        }
      }
      // The second pass reads ten appended rows, one of them NULL, through the tail.
      for (int i = 0; pass == 0 && i < 10; ++i) {
        run(fmt::format("INSERT INTO docs VALUES ({}, 'c3', 1, {})", 301 + i,
                        i == 4 ? std::string("NULL") : query_vector(500 + i)));
      }
    }
  }
}

// Thousands of candidates, read in runs on the pool's threads, give the rows and
// distances of the same search read on one thread to the bit, under a residual the runs
// check (a row filter's tests) and one they leave to the statement's thread.
TEST_F(AnnTopKTest, ThousandsOfCandidatesReadInRunsGiveTheOneThreadAnswer) {
  make_table("cosine", 12000, 23);
  const std::string d = "e <=> " + query_vector(31);
  const std::vector<std::string> wheres = {"", "WHERE cat IN ('c1', 'c2', 'c5') AND n <> 3 ",
                                           "WHERE n IN (1, 2, 4, 5, 6) AND id % 3 <> 0 "};
  const std::vector<std::string> windows = {"LIMIT 4096", "NULLS LAST LIMIT 3000 OFFSET 500"};
  const std::vector<std::string> lists = {
      "id", fmt::format("id, cat, {}", d),
      fmt::format("id * 2 + n, upper(cat) || '-' || n, CAST(e AS TEXT), ({}) / 2, id", d)};
  auto answer = [&](const SelectStmt& select) { return ann_answer(select); };
  for (const std::string& where : wheres) {
    for (const std::string& window : windows) {
      for (const std::string& list : lists) {
        const std::string sql =
            fmt::format("SELECT {} FROM docs {}ORDER BY {} {}", list, where, d, window);
        const SelectStmt select = select_of(sql);
        auto in_runs = answer(select);
        SqlResult<QueryResult> one_thread = std::unexpected(SqlError::plan("not run"));
        tbb::task_arena alone(1);
        alone.execute([&] {
          // The oracle is the one-job road, not the runs read with fewer threads.
          EXPECT_EQ(parallel_get_jobs(4096, pool_threads()), 1u);
          EXPECT_EQ(projection_runs(4096, pool_threads()), 1u);
          one_thread = answer(select);
        });
        ASSERT_TRUE(in_runs.has_value()) << sql << ": " << in_runs.error().message();
        ASSERT_TRUE(one_thread.has_value()) << sql << ": " << one_thread.error().message();
        EXPECT_EQ(in_runs->columns, one_thread->columns) << sql;
        ASSERT_EQ(in_runs->rows.size(), one_thread->rows.size()) << sql;
        ASSERT_GT(in_runs->rows.size(), 500u) << sql;
        for (std::size_t r = 0; r < in_runs->rows.size(); ++r) {
          ASSERT_EQ(in_runs->rows[r].size(), one_thread->rows[r].size()) << sql;
          for (std::size_t c = 0; c < in_runs->rows[r].size(); ++c) {
            ASSERT_TRUE(identical(in_runs->rows[r][c], one_thread->rows[r][c]))
                << sql << " row " << r << " column " << c;
          }
        }
      }
    }
  }
}

// A projection that fails on some rows, projected in runs on the pool, fails with the
// error of the first failing row in candidate order, as on one thread, wherever the
// failing rows fall among the runs.
TEST_F(AnnTopKTest, AProjectionFailingOnSomeCandidatesFailsOnTheFirstAsOnOneThread) {
  make_table("l2", 12000, 57);
  const std::string order = "ORDER BY e <-> " + query_vector(13) + " LIMIT 4096";
  auto answer = [&](const std::string& sql) { return ann_answer(select_of(sql)); };
  auto in_order = answer("SELECT id FROM docs " + order);
  ASSERT_TRUE(in_order.has_value()) << in_order.error().message();
  const std::vector<std::int64_t> order_ids = ids(*in_order);
  ASSERT_EQ(order_ids.size(), 4096u);
  ASSERT_GT(projection_runs(order_ids.size(), pool_threads()), 2u);
  struct Case {
    std::vector<std::size_t> failing;  // positions in candidate order
    std::size_t first;
  };
  const Case cases[] = {{{3000, 1500}, 1500}, {{4095}, 4095}, {{0, 4000}, 0}, {{1700, 1699}, 1699}};
  for (const Case& c : cases) {
    std::string failing_ids;
    for (std::size_t at : c.failing) {
      failing_ids += fmt::format("{}{}", failing_ids.empty() ? "" : ", ", order_ids[at]);
    }
    const std::string sql = fmt::format(
        "SELECT id, n + 1, CAST(CASE WHEN id IN ({}) THEN 'bad' || id ELSE '7' END AS INTEGER) "
        "FROM docs {}",
        failing_ids, order);
    SCOPED_TRACE(sql);
    const std::string expected = fmt::format("cannot cast 'bad{}' to INTEGER", order_ids[c.first]);
    SqlResult<QueryResult> one_thread = std::unexpected(SqlError::plan("not run"));
    tbb::task_arena alone(1);
    alone.execute([&] { one_thread = answer(sql); });
    ASSERT_FALSE(one_thread.has_value());
    EXPECT_NE(one_thread.error().message().find(expected), std::string::npos)
        << one_thread.error().message();
    for (int pass = 0; pass < 4; ++pass) {
      auto in_runs = answer(sql);
      ASSERT_FALSE(in_runs.has_value()) << pass;
      EXPECT_EQ(in_runs.error().message(), one_thread.error().message()) << pass;
    }
  }
}

// Rows projected where they were read fail the answer only when they are in its window:
// a failing row before the OFFSET, or pushed past the LIMIT by appended rows nearer the
// query, is left out as on one thread, and an appended row projected after the reads
// fails first when it comes first.
TEST_F(AnnTopKTest, AProjectionFailureOutsideTheWindowIsLeftOutAsOnOneThread) {
  make_table("l2", 12000, 61);
  const std::string query = query_vector(19);
  const std::string order = "ORDER BY e <-> " + query;
  auto answer = [&](const std::string& sql) { return ann_answer(select_of(sql)); };
  // The ids in candidate order, the NULL vectors last and first.
  auto ids_in = [&](const char* nulls) {
    auto result = answer(fmt::format("SELECT id FROM docs {} {} LIMIT 4096", order, nulls));
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result ? ids(*result) : std::vector<std::int64_t>{};
  };
  const std::vector<std::int64_t> at = ids_in("NULLS LAST");
  const std::vector<std::int64_t> nulls_at = ids_in("NULLS FIRST");
  ASSERT_EQ(at.size(), 4096u);
  ASSERT_EQ(nulls_at.size(), 4096u);
  // Three rows at the query itself, appended after the index was made: the tail ranks
  // them first.
  constexpr std::int64_t kTail = 20001;
  struct Case {
    const char* name;
    bool tail;
    std::string window;
    std::vector<std::int64_t> failing;
    std::optional<std::int64_t> first;
    std::size_t rows = 0;  // when none fails
  };
  const Case cases[] = {
      {"OffsetHidesAnEarlierFailure",
       false,
       "NULLS LAST LIMIT 3000 OFFSET 100",
       {at[40], at[2500]},
       at[2500]},
      {"OnlyHiddenFailures",
       false,
       "NULLS LAST LIMIT 3000 OFFSET 100",
       {at[99], at[3100]},
       std::nullopt,
       3000},
      {"FailureOnTheWindowsLastRow",
       false,
       "NULLS LAST LIMIT 3000 OFFSET 100",
       {at[3099]},
       at[3099]},
      {"ANullRowBeforeAnIndexRow",
       false,
       "NULLS FIRST LIMIT 4096",
       {nulls_at[3000], nulls_at[1]},
       nulls_at[1]},
      {"TailPushesTheFailurePastTheLimit",
       true,
       "NULLS LAST LIMIT 4096",
       {at[4094], at[4095]},
       std::nullopt,
       4096},
      {"TailFailureBeforeAnIndexFailure",
       true,
       "NULLS LAST LIMIT 4096",
       {at[5], kTail + 2},
       kTail + 2},
      {"IndexFailureAfterTheTailsOffset",
       true,
       "NULLS LAST LIMIT 4000 OFFSET 2",
       {kTail, at[0]},
       at[0]},
  };
  bool appended = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tail && !appended) {
      for (std::int64_t id = kTail; id < kTail + 3; ++id) {
        run(fmt::format("INSERT INTO docs VALUES ({}, 'c1', 1, {})", id, query));
      }
      appended = true;
    }
    std::string failing;
    for (std::int64_t id : c.failing) {
      failing += fmt::format("{}{}", failing.empty() ? "" : ", ", id);
    }
    const std::string sql = fmt::format(
        "SELECT id, CAST(CASE WHEN id IN ({}) THEN 'bad' || id ELSE '7' END AS INTEGER) + n "
        "FROM docs {} {}",
        failing, order, c.window);
    SqlResult<QueryResult> one_thread = std::unexpected(SqlError::plan("not run"));
    tbb::task_arena alone(1);
    alone.execute([&] { one_thread = answer(sql); });
    auto in_runs = answer(sql);
    if (c.first) {
      ASSERT_FALSE(one_thread.has_value());
      EXPECT_EQ(one_thread.error().message(),
                SqlError::invalid_value(fmt::format("cannot cast 'bad{}' to INTEGER", *c.first))
                    .message());
      ASSERT_FALSE(in_runs.has_value());
      EXPECT_EQ(in_runs.error().message(), one_thread.error().message());
      continue;
    }
    ASSERT_TRUE(one_thread.has_value()) << one_thread.error().message();
    ASSERT_TRUE(in_runs.has_value()) << in_runs.error().message();
    EXPECT_EQ(in_runs->columns, one_thread->columns);
    ASSERT_EQ(in_runs->rows.size(), c.rows);
    ASSERT_EQ(one_thread->rows.size(), c.rows);
    for (std::size_t r = 0; r < c.rows; ++r) {
      ASSERT_EQ(in_runs->rows[r].size(), 2u);
      for (std::size_t col = 0; col < 2; ++col) {
        ASSERT_TRUE(identical(in_runs->rows[r][col], one_thread->rows[r][col])) << r;
      }
    }
  }
}

// A select item that calls a volatile function is projected on the statement's thread,
// so every candidate draws its own RANDOM value from the statement's one state, the
// values one thread draws from the same state.
TEST_F(AnnTopKTest, AVolatileSelectItemDrawsAFreshValueForEveryCandidate) {
  make_table("cosine", 12000, 29);
  const std::string sql = "SELECT id, random() % 1000000007 + n FROM docs ORDER BY e <=> " +
                          query_vector(17) + " LIMIT 4096";
  auto seeded = [&] {
    set_random_state_for_testing(42);
    return rows_of(sql);
  };
  Rows one_thread;
  tbb::task_arena alone(1);
  alone.execute([&] { one_thread = seeded(); });
  ASSERT_EQ(one_thread.size(), 4096u);
  for (int pass = 0; pass < 3; ++pass) {
    const Rows rows = seeded();
    std::set<std::string> draws;
    for (const auto& row : rows) {
      if (row.size() == 2) draws.insert(row[1]);
    }
    EXPECT_GT(draws.size(), 4090u) << pass;
    EXPECT_EQ(rows, one_thread) << pass;
  }
}

// A volatile filter value is drawn for every row, as the WHERE draws it, not once for
// the index's keys: the rows that pass hold several values of n, not the one drawn.
TEST_F(AnnTopKTest, AVolatileFilterValueIsDrawnForEveryRow) {
  make_table("l2", 300, 37);
  set_random_state_for_testing(42);
  const Rows rows = rows_of("SELECT n FROM docs WHERE n = abs(random()) % 7 ORDER BY e <-> " +
                            query_vector(5) + " LIMIT 30");
  std::set<std::string> values;
  for (const auto& row : rows) values.insert(row.at(0));
  EXPECT_GT(values.size(), 1u);
}

// An added column's volatile DEFAULT is evaluated as each stored row is decoded, and
// every row draws its own value, as the statement's own RANDOM state draws them in turn,
// on the pool or on one thread. ADD COLUMN refuses such a DEFAULT on a table with rows,
// so the rows lacking the column are written after it, as a file from before that
// refusal holds them.
TEST_F(AnnTopKTest, AVolatileDefaultOfAnAddedColumnDrawsAFreshValueForEveryCandidate) {
  make_table("cosine", 0, 23);
  run("ALTER TABLE docs ADD COLUMN r INTEGER DEFAULT random()");
  store(generate(12000, 23, 10), 1);
  const std::string sql =
      "SELECT id, r FROM docs ORDER BY e <=> " + query_vector(31) + " LIMIT 4096";
  auto distinct_draws = [&] {
    std::set<std::string> draws;
    const Rows rows = rows_of(sql);
    for (const auto& row : rows) {
      if (row.size() == 2) draws.insert(row[1]);
    }
    return std::pair(rows.size(), draws.size());
  };
  using Counts = std::pair<std::size_t, std::size_t>;
  const Counts every_row_its_own{4096, 4096};
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(distinct_draws(), every_row_its_own);
    Counts alone_draws;
    tbb::task_arena alone(1);
    alone.execute([&] { alone_draws = distinct_draws(); });
    EXPECT_EQ(alone_draws, every_row_its_own);
  }
}

// A read budget that runs out part-way through thousands of candidates fails on the
// same key with the same sizes as one thread reading them in key order, every time. The
// rows differ in size (a thousand categories), so what remains tells which were charged.
TEST_F(AnnTopKTest, ABudgetRunningOutPartWayFailsAsOnOneThread) {
  make_table("l2", 12000, 41, 1, 1000);
  const std::string sql =
      "SELECT id, cat FROM docs ORDER BY e <-> " + query_vector(7) + " LIMIT 4096";
  const SelectStmt select = select_of(sql);
  auto strategy = choose_select_strategy(select, docs());
  ASSERT_TRUE(strategy.has_value() && strategy->ann);
  auto answer = [&](std::uint64_t budget) {
    txn::ReadTxn snapshot = db->begin_read();
    const auto handle = txn::new_read_budget(budget, budget);
    snapshot.set_read_budget(handle);
    auto result =
        exec_ann_topk(*strategy->ann, snapshot, conn->catalog().extensions.get(), select, docs());
    return std::pair(std::move(result), budget - handle->remaining());
  };
  // The first answer builds the index; the second measures what the rows cost.
  constexpr std::uint64_t kWhole = std::uint64_t{1} << 30;
  ASSERT_TRUE(answer(kWhole).first.has_value());
  auto [whole, spent] = answer(kWhole);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  ASSERT_GT(spent, 0u);
  SqlResult<QueryResult> alone_result = std::unexpected(SqlError::plan("not run"));
  tbb::task_arena alone(1);
  alone.execute([&] { alone_result = answer(spent / 2).first; });
  ASSERT_FALSE(alone_result.has_value());
  const std::string expected = alone_result.error().message();
  EXPECT_NE(expected.find("read materialization budget exceeded"), std::string::npos) << expected;
  for (int pass = 0; pass < 8; ++pass) {
    auto [result, unused] = answer(spent / 2);
    ASSERT_FALSE(result.has_value()) << pass;
    EXPECT_EQ(result.error().message(), expected) << pass;
  }
}

// The candidates' gets and their projection are cut into runs alike: one thread, or too
// few items for two runs, gives one run; many items on many threads a few runs a thread.
TEST_F(AnnTopKTest, WorkSpreadsOverRunsOnlyWhenThreadsAndItemsPayForThem) {
  struct Case {
    const char* work;
    std::size_t (*runs)(std::size_t, unsigned);
    std::size_t items;
    unsigned threads;
    bool spread;
  };
  const Case cases[] = {{"gets", parallel_get_jobs, 100000, 1, false},
                        {"gets", parallel_get_jobs, 100000, 0, false},
                        {"gets", parallel_get_jobs, 200, 8, false},
                        {"gets", parallel_get_jobs, 4096, 8, true},
                        {"gets", parallel_get_jobs, 4096, 2, true},
                        {"projection", projection_runs, 100000, 1, false},
                        {"projection", projection_runs, 100000, 0, false},
                        {"projection", projection_runs, 300, 8, false},
                        {"projection", projection_runs, 4096, 8, true},
                        {"projection", projection_runs, 4096, 2, true}};
  for (const Case& c : cases) {
    const std::size_t runs = c.runs(c.items, c.threads);
    EXPECT_EQ(runs > 1, c.spread) << c.work << ": " << c.items << " on " << c.threads << " threads";
    EXPECT_LE(runs, std::max<std::size_t>(1, 2 * c.threads)) << c.work;
  }
}

// Gets of many keys cut into jobs: every key's value as one read on one thread gives
// it, absent keys included, and the first error in key order, whichever job meets it.
TEST_F(AnnTopKTest, ParallelGetsGiveWhatOneReadGives) {
  make_table("l2", 3000, 29);
  std::vector<std::vector<std::uint8_t>> keys;
  for (std::int64_t id = -5; id <= 3300; id += 1) {
    keys.push_back(scan_testing::key_of({Value::integer(id)}));
  }
  const std::vector<std::span<const std::uint8_t>> views(keys.begin(), keys.end());
  using Values = std::vector<std::optional<std::vector<std::uint8_t>>>;
  Values expected(keys.size());
  {
    txn::ReadTxn snapshot = db->begin_read();
    ASSERT_TRUE(TableReader(snapshot, nullptr)
                    .read_many("docs", views,
                               [&](std::size_t i, std::optional<std::span<const std::uint8_t>> v)
                                   -> SqlResult<bool> {
                                 if (v) expected[i].emplace(v->begin(), v->end());
                                 return true;
                               })
                    .has_value());
  }
  constexpr std::size_t kJobs = 4;
  struct Case {
    const char* name;
    std::vector<std::size_t> failing;  // keys whose visit fails with its own index
    std::optional<std::size_t> cancel_at;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"EveryKey", {}, std::nullopt, std::nullopt},
      {"FirstFailureInKeyOrderWins",
       {3100, 2900, 950, 2000},
       std::nullopt,
       SqlError::invalid_value("950").message()},
      {"FailureInTheFirstJob", {5, 3000}, std::nullopt, SqlError::invalid_value("5").message()},
      {"CancelledMidway", {}, 1500, interrupted_error().message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    txn::ReadTxn snapshot = db->begin_read();
    auto flag = std::make_shared<buffer::CancelFlag>(0);
    Values got(keys.size());
    std::vector<std::size_t> jobs_seen(keys.size(), kJobs);
    auto visit = [&](std::size_t job, std::size_t i,
                     std::optional<std::span<const std::uint8_t>> v) -> SqlResult<void> {
      jobs_seen[i] = job;
      if (std::find(c.failing.begin(), c.failing.end(), i) != c.failing.end()) {
        return std::unexpected(SqlError::invalid_value(std::to_string(i)));
      }
      if (c.cancel_at == i) flag->store(1);
      if (v) got[i].emplace(v->begin(), v->end());
      return {};
    };
    auto read =
        read_many_in_parallel(TableReader(snapshot, flag.get()), "docs", views, kJobs, visit);
    if (!c.error) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(got, expected);
      // Contiguous runs, one a job, in key order.
      EXPECT_TRUE(std::is_sorted(jobs_seen.begin(), jobs_seen.end()));
      EXPECT_EQ(jobs_seen.front(), 0u);
      EXPECT_EQ(jobs_seen.back(), kJobs - 1);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), *c.error);
  }
}

TEST_F(AnnTopKTest, AppendedRowsAreScoredThroughTheTail) {
  make_table("l2", 100, 11);
  const std::string sql =
      "SELECT id FROM docs ORDER BY e <-> " + query_vector(5) + " NULLS LAST LIMIT 20";
  auto [first, first_exact] = both(sql);
  EXPECT_EQ(first, first_exact);
  const auto entry = cached("ann:docs:3:l2");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->index->max_row_id, 100u);

  // Ten rows appended through INSERT stay in the tail of the same index.
  for (int i = 0; i < 10; ++i) {
    run(fmt::format("INSERT INTO docs VALUES ({}, 'new', 1, {})", 101 + i, query_vector(300 + i)));
  }
  auto [tail, tail_exact] = both(sql);
  EXPECT_EQ(tail, tail_exact);
  EXPECT_EQ(cached("ann:docs:3:l2"), entry);

  // A value only the tail holds matches there; the index search is skipped.
  auto [fresh, fresh_exact] =
      both("SELECT id FROM docs WHERE cat = 'new' ORDER BY e <-> " + query_vector(5) + " LIMIT 4");
  EXPECT_EQ(fresh, fresh_exact);
  EXPECT_EQ(fresh.size(), 4u);

  // Twenty more make 30 > 100 / 4: the first attempt gives up and a fresh index answers.
  for (int i = 0; i < 20; ++i) {
    run(fmt::format("INSERT INTO docs VALUES ({}, 'c1', 2, {})", 111 + i, query_vector(400 + i)));
  }
  auto [rebuilt, rebuilt_exact] = both(sql);
  EXPECT_EQ(rebuilt, rebuilt_exact);
  const auto replaced = cached("ann:docs:3:l2");
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced, entry);
  EXPECT_EQ(replaced->index->max_row_id, 130u);
}

TEST_F(AnnTopKTest, ATailRowOfAnotherDimensionFailsAsOnTheExactPath) {
  make_table("l2", 50, 13);
  const std::string sql = "SELECT id FROM docs ORDER BY e <-> " + query_vector(1) + " LIMIT 3";
  EXPECT_EQ(rows_of(sql).size(), 3u);
  auto txn = db->begin_write();
  ASSERT_TRUE(txn.has_value());
  const auto row = scan_testing::row_of(
      {Value::text("c1"), Value::integer(1), Value::vector(std::vector<float>{1, 2, 3, 4})});
  ASSERT_TRUE(
      txn::table_insert(*txn, "docs", scan_testing::key_of({Value::integer(51)}), row, true));
  ASSERT_TRUE(txn::commit(std::move(*txn)).has_value());
  ASSERT_NE(cached("ann:docs:3:l2"), nullptr);
  const SelectStmt select = select_of(sql);
  auto strategy = choose_select_strategy(select, docs());
  ASSERT_TRUE(strategy.has_value() && strategy->ann);
  txn::ReadTxn snapshot = db->begin_read();
  auto ann =
      exec_ann_topk(*strategy->ann, snapshot, conn->catalog().extensions.get(), select, docs());
  auto exact = exec_vector_topk(*match_vector_order_by(select, docs()).value(),
                                TableReader(snapshot, nullptr), docs(), select);
  ASSERT_FALSE(ann.has_value());
  ASSERT_FALSE(exact.has_value());
  EXPECT_EQ(ann.error().message(), "invalid value: vector dimension mismatch: 4 vs 8");
  EXPECT_EQ(ann.error().message(), exact.error().message());
}

// The index is built from the whole table, which a small query's read budget does not
// cover; only what the answer reads is charged, and the budget is back in force after.
TEST_F(AnnTopKTest, TheIndexBuildIsNotChargedToTheQueryBudget) {
  make_table("l2", 2000, 17);
  const std::string sql = "SELECT id FROM docs ORDER BY e <-> " + query_vector(3) + " LIMIT 5";
  const SelectStmt select = select_of(sql);
  auto strategy = choose_select_strategy(select, docs());
  ASSERT_TRUE(strategy.has_value() && strategy->ann);
  constexpr std::uint64_t kBudget = 16384;
  {
    // The budget is too small for one walk over the table.
    txn::ReadTxn snapshot = db->begin_read();
    snapshot.set_read_budget(txn::new_read_budget(kBudget, kBudget));
    auto exact = exec_vector_topk(*match_vector_order_by(select, docs()).value(),
                                  TableReader(snapshot, nullptr), docs(), select);
    ASSERT_FALSE(exact.has_value());
    EXPECT_NE(exact.error().message().find("read materialization budget exceeded"),
              std::string::npos)
        << exact.error().message();
  }
  ASSERT_EQ(cached("ann:docs:3:l2"), nullptr);
  txn::ReadTxn snapshot = db->begin_read();
  const auto budget = txn::new_read_budget(kBudget, kBudget);
  snapshot.set_read_budget(budget);
  auto ann =
      exec_ann_topk(*strategy->ann, snapshot, conn->catalog().extensions.get(), select, docs());
  ASSERT_TRUE(ann.has_value()) << ann.error().message();
  EXPECT_EQ(ann->rows.size(), 5u);
  EXPECT_NE(cached("ann:docs:3:l2"), nullptr);
  EXPECT_EQ(snapshot.read_budget(), budget);
  EXPECT_LT(budget->remaining(), kBudget);
}

TEST_F(AnnTopKTest, OffsetWindowAndEqualDistancesByRowId) {
  run_all({"CREATE TABLE docs (id INTEGER PRIMARY KEY, cat TEXT, n INTEGER, e VECTOR(2))",
           "CREATE INDEX docs_e ON docs USING ann (e) WITH (metric = 'l2', filters = 'cat')"});
  std::string values;
  for (int i = 1; i <= 10; ++i) {
    // Rows 1..10 at distances 1, 1, 2, 2, ... from the origin.
    values += fmt::format("{}({}, 'a', 0, CAST('[{},0]' AS VECTOR(2)))", i > 1 ? ", " : "", i,
                          (i + 1) / 2);
  }
  run("INSERT INTO docs VALUES " + values);
  EXPECT_EQ(rows_of("SELECT id FROM docs ORDER BY e <-> CAST('[0,0]' AS VECTOR(2)) "
                    "LIMIT 3 OFFSET 2"),
            (Rows{{"3"}, {"4"}, {"5"}}));
  run("INSERT INTO docs VALUES (11, 'a', 0, CAST('[0,2]' AS VECTOR(2)))");
  EXPECT_EQ(rows_of("SELECT id FROM docs ORDER BY e <-> CAST('[0,0]' AS VECTOR(2)) LIMIT 5"),
            (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"11"}}));
}

// Groups of equal distances far larger than the LIMIT, stored in an order the index
// does not keep: the answer is still the lowest row ids of each group that pass the
// residual, across the edge between two groups and past the first widenings.
TEST_F(AnnTopKTest, EqualDistanceGroupsLargerThanTheLimitGiveTheLowestRowIds) {
  run_all({"CREATE TABLE docs (id INTEGER PRIMARY KEY, cat TEXT, n INTEGER, e VECTOR(8))",
           "CREATE INDEX docs_e ON docs USING ann (e) WITH (metric = 'cosine', filters = 'cat')"});
  std::mt19937 gen(11);
  std::vector<Generated> rows(3000);
  for (Generated& g : rows) {
    // Three directions only; within each, every row is at the same distance.
    const auto group = gen() % 3;
    g.vector.assign(kDim, 0.0f);
    g.vector[group] = 1.0f + static_cast<float>(group);
    g.cat = group == 2 ? "b" : "a";
    g.n = static_cast<std::int64_t>(gen() % 7);
  }
  store(rows, 1);
  for (const char* where : {"", "WHERE cat = 'a' ", "WHERE cat = 'a' AND id % 5 <> 2 "}) {
    for (const char* window : {"LIMIT 5", "LIMIT 600 OFFSET 400", "LIMIT 1500", "LIMIT 2500"}) {
      const std::string sql = fmt::format(
          "SELECT id FROM docs {}ORDER BY e <=> CAST('[3,1,0,0,0,0,0,0]' AS VECTOR(8)) {}", where,
          window);
      auto [ann, exact] = both(sql);
      EXPECT_EQ(ann, exact) << sql;
    }
  }
}

struct SignedKeyCase {
  const char* name;
  const char* metric;
  const char* op;
  // id and vector text, or NULL.
  std::vector<std::pair<int, const char*>> rows;
};

class AnnSignedKeyTest : public AnnTopKTest, public ::testing::WithParamInterface<SignedKeyCase> {};

// Negative keys are row ids whose bit patterns are the largest: ties (equal vectors),
// NULL vectors and zero vectors must still come in key order, as the exact strategy
// gives them, and a NULL row above the largest pattern must not go missing.
TEST_P(AnnSignedKeyTest, TiesAndRowsWithoutADistanceComeInKeyOrder) {
  const auto& c = GetParam();
  run("CREATE TABLE docs (id INTEGER PRIMARY KEY, cat TEXT, n INTEGER, e VECTOR(2))");
  run(fmt::format("CREATE INDEX docs_e ON docs USING ann (e) WITH (metric = '{}', filters = 'cat')",
                  c.metric));
  std::string values;
  for (const auto& [id, vector] : c.rows) {
    values +=
        fmt::format("{}({}, 'a', 0, {})", values.empty() ? "" : ", ", id,
                    vector == nullptr ? "NULL" : fmt::format("CAST('{}' AS VECTOR(2))", vector));
  }
  run("INSERT INTO docs VALUES " + values);
  for (const char* where : {"", "WHERE cat = 'a' "}) {
    for (const char* window :
         {"LIMIT 3", "LIMIT 5 OFFSET 1", "NULLS LAST LIMIT 4", "LIMIT 20", "NULLS LAST LIMIT 20"}) {
      const std::string sql = fmt::format(
          "SELECT id FROM docs {}ORDER BY e {} CAST('[1,1]' AS VECTOR(2)) {}", where, c.op, window);
      auto [ann, exact] = both(sql);
      EXPECT_EQ(ann, exact) << sql;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AnnSignedKeyTest,
    ::testing::Values(
        SignedKeyCase{"L2MixedSigns",
                      "l2",
                      "<->",
                      {{-3, "[2,2]"},
                       {-1, "[2,2]"},
                       {2, "[2,2]"},
                       {-2, "[0,0]"},
                       {1, "[0,0]"},
                       {4, nullptr},
                       {-4, nullptr},
                       {3, "[2,2]"}}},
        SignedKeyCase{"CosineMixedSigns",
                      "cosine",
                      "<=>",
                      {{-3, "[2,1]"},
                       {-1, "[2,1]"},
                       {2, "[2,1]"},
                       {-2, "[0,0]"},
                       {1, "[0,0]"},
                       {5, nullptr},
                       {-5, nullptr},
                       {3, "[-1,-2]"},
                       {-6, "[-1,-2]"}}},
        SignedKeyCase{"InnerAllNegative",
                      "inner",
                      "<#>",
                      {{-9, "[1,1]"}, {-2, "[1,1]"}, {-5, "[1,1]"}, {-7, nullptr}, {-1, nullptr}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnnTopKTest, AForeignValueUnderTheCacheKeyFailsTheQuery) {
  run_all({"CREATE TABLE Docs (id INTEGER PRIMARY KEY, cat TEXT, e VECTOR(2))",
           "CREATE INDEX docs_e ON Docs USING ann (e) WITH (metric = 'cosine', filters = 'cat')",
           "INSERT INTO Docs VALUES (1, 'a', CAST('[1,0]' AS VECTOR(2)))"});
  conn->catalog().extensions->lock().insert("ann:docs:2:cosine",
                                            std::make_shared<const std::uint64_t>(7));
  EXPECT_EQ(error_of("SELECT id FROM Docs ORDER BY e <=> CAST('[1,1]' AS VECTOR(2)) LIMIT 1"),
            "invalid value: ANN cache type mismatch for ann:docs:2:cosine");
}

// A row stored before a column was added reads the column's DEFAULT in the build as in
// every other read: the old rows are indexed at the DEFAULT vector and filed under the
// DEFAULT filter value.
TEST_F(AnnTopKTest, TheBuildReadsTheDefaultsOfColumnsAddedAfterARow) {
  run_all({"CREATE TABLE docs (id INTEGER PRIMARY KEY, n INTEGER)",
           "INSERT INTO docs VALUES (1, 1), (2, 2)",
           "ALTER TABLE docs ADD COLUMN cat TEXT DEFAULT 'x'",
           "ALTER TABLE docs ADD COLUMN e VECTOR(2) DEFAULT CAST('[1,0]' AS VECTOR(2))",
           "INSERT INTO docs VALUES (3, 3, 'y', CAST('[0,1]' AS VECTOR(2)))"});
  txn::ReadTxn snapshot = db->begin_read();
  const vector::AnnIndexDescriptor d{3, {2}, 2, 0};
  auto built = build_ann_from_table(snapshot, docs(), d, 1);
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_TRUE(built->has_value());
  const vector::AnnCacheEntry& entry = ***built;
  EXPECT_EQ(entry.index->point_count(), 3u);
  EXPECT_TRUE(entry.null_rows.empty());
  ASSERT_EQ(entry.dictionaries.size(), 1u);
  std::set<std::string> keys;
  for (const auto& [key, code] : entry.dictionaries[0]) keys.insert(key);
  auto key_of = [](const char* text) {
    ByteBuffer bytes;
    encode_key_value_collated(Value::text(text), Collation::Binary, bytes);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(keys, (std::set<std::string>{key_of("x"), key_of("y")}));
}

TEST_F(AnnTopKTest, EmptyTableAndAllNullVectorsGiveTheExactAnswer) {
  run_all({"CREATE TABLE docs (id INTEGER PRIMARY KEY, cat TEXT, e VECTOR(2))",
           "CREATE INDEX docs_e ON docs USING ann (e) WITH (filters = 'cat')"});
  const std::string sql =
      "SELECT id, cat FROM docs ORDER BY e <-> CAST('[1,1]' AS VECTOR(2)) LIMIT 3";
  EXPECT_EQ(rows_of(sql), Rows{});
  run("INSERT INTO docs VALUES (1, 'a', NULL), (2, 'b', NULL)");
  EXPECT_EQ(rows_of(sql), (Rows{{"1", "a"}, {"2", "b"}}));
}

// Admission and publication over a registry of the engine's own bookkeeping records.
class AnnCacheRulesTest : public AnnTopKTest {
 protected:
  void SetUp() override {
    AnnTopKTest::SetUp();
    make_table("l2", 30, 3);
  }

  AnnEntryPtr entry_at(std::uint64_t built_at) {
    txn::ReadTxn snapshot = db->begin_read();
    const vector::AnnIndexDescriptor d{3, {1, 2}, 8, 0};
    auto built = build_ann_from_table(snapshot, docs(), d, built_at);
    EXPECT_TRUE(built.has_value() && built->has_value());
    return built && *built ? **built : nullptr;
  }

  DatabaseExtensions& registry() { return *conn->catalog().extensions; }
};

TEST_F(AnnCacheRulesTest, AFullChangeNewerThanTheEntryKeepsItOut) {
  {
    auto locked = registry().lock();
    bump_ann_dml_gen(locked, "docs", 12);
  }
  auto entry = entry_at(10);
  auto used = publish_ann_entry(&registry(), "ann:docs:3:l2", "docs", entry, false);
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(*used, entry);
  EXPECT_EQ(cached("ann:docs:3:l2"), nullptr);
}

TEST_F(AnnCacheRulesTest, AppendsAboveTheCoveredRowsKeepTheEntryAdmissible) {
  auto locked = registry().lock();
  record_ann_append(locked, "docs", 15, 500);
  EXPECT_TRUE(ann_entry_admissible(locked, "docs", 400, 10));
  EXPECT_FALSE(ann_entry_admissible(locked, "docs", 600, 10));
  EXPECT_FALSE(ann_entry_admissible(locked, "docs", -1, 10));
  EXPECT_TRUE(ann_entry_admissible(locked, "docs", 600, 15));
  locked.insert(ann_pending_key("docs"), std::make_shared<const std::uint64_t>(1));
  EXPECT_FALSE(ann_entry_admissible(locked, "docs", 400, 20));
}

TEST_F(AnnCacheRulesTest, AnEqualEntryAlreadyPublishedWins) {
  auto first = entry_at(10);
  auto second = entry_at(10);
  auto kept = publish_ann_entry(&registry(), "ann:docs:3:l2", "docs", first, false);
  auto again = publish_ann_entry(&registry(), "ann:docs:3:l2", "docs", second, false);
  ASSERT_TRUE(kept.has_value() && again.has_value());
  EXPECT_EQ(*again, first);
  auto newer = entry_at(11);
  auto replaced = publish_ann_entry(&registry(), "ann:docs:3:l2", "docs", newer, false);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, newer);
  EXPECT_EQ(cached("ann:docs:3:l2"), newer);
  auto older = entry_at(9);
  auto stale = publish_ann_entry(&registry(), "ann:docs:3:l2", "docs", older, false);
  EXPECT_EQ(*stale, older);
  EXPECT_EQ(cached("ann:docs:3:l2"), newer);
  auto overlay = publish_ann_entry(&registry(), "ann:docs:3:l2", "docs", entry_at(20), true);
  EXPECT_EQ(cached("ann:docs:3:l2"), newer);
}

// Row ids as the signed keys' bit patterns (zero, the extremes, ids apart only in their
// high bits), enough to grow the slot table several times and to meet in slots: each id
// keeps its own entry, a row or none, and an id never added is not held.
TEST(CheckedRowsTest, EachIdKeepsItsEntryAcrossGrowth) {
  std::vector<std::uint64_t> ids = {0, 1, UINT64_MAX, std::uint64_t{1} << 63, 42};
  for (std::uint64_t i = 1; i <= 200; ++i) ids.push_back(i << 40);
  CheckedRows rows;
  rows.reserve(3);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::optional<Row> row;
    if (i % 3 != 0) row = Row{Value::integer(static_cast<std::int64_t>(i))};
    rows.add(ids[i], std::move(row));
  }
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(rows.contains(ids[i])) << ids[i];
    const std::optional<Row>& row = rows.at(ids[i]);
    if (i % 3 == 0) {
      EXPECT_FALSE(row.has_value()) << ids[i];
    } else {
      ASSERT_TRUE(row.has_value()) << ids[i];
      EXPECT_EQ((*row)[0].as_integer(), static_cast<std::int64_t>(i)) << ids[i];
    }
  }
  for (std::uint64_t missing : {std::uint64_t{2}, UINT64_MAX - 1, std::uint64_t{201} << 40}) {
    EXPECT_FALSE(rows.contains(missing)) << missing;
  }
  EXPECT_FALSE(CheckedRows().contains(0));
}

}  // namespace ann_topk_test
}  // namespace
}  // namespace keldorn::sql::testing
