// One INSERT text with many parameter sets through execute_each against the same sets
// run one by one inside one transaction: equal counts and errors, equal rows and index
// entries afterwards, and whether the rows were made on the lent threads at all (a plain
// INSERT inside BEGIN) or the sets ran one by one (every other shape); the same again
// with every set's values filled in only when execute_each hands the set over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "keldorn-sql/connection/execute_each.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

constexpr const char* kEachSchema[] = {
    "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, s TEXT, j JSONB, "
    "at TIMESTAMP, d INTEGER DEFAULT 7)",
    "CREATE INDEX t_n ON t (n)",
    "CREATE UNIQUE INDEX t_s ON t (s)",
    "CREATE INDEX t_j ON t USING gin (j)",
    "INSERT INTO t (id, n, s, j, at) VALUES (1000, 1, 'taken', '{\"a\":1}', NULL)",
    "CREATE TABLE k (a TEXT, b INTEGER, v TEXT, PRIMARY KEY (a, b))",
    "CREATE TABLE logged (id INTEGER PRIMARY KEY)",
    "CREATE TABLE log (id INTEGER PRIMARY KEY)",
};

// Any enabled trigger of the catalog sends every INSERT one by one.
constexpr const char* kTrigger =
    "CREATE TRIGGER logged_log AFTER INSERT ON logged FOR EACH ROW BEGIN "
    "INSERT INTO log VALUES (NEW.id); END";

struct InsertEachCase {
  std::string name;
  std::string sql;
  std::vector<std::vector<Value>> sets;
  bool inside_begin = true;
  bool made_apart = true;  // whether the lent threads make the rows
  std::vector<std::string> setup = {};
};

void PrintTo(const InsertEachCase& c, std::ostream* os) {
  *os << c.name;
}

// Lends three real threads and notes that it was asked.
struct ThreadRuns {
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  LentThreads lent() {
    return {[this](const std::function<void()>& job) {
              calls.fetch_add(1);
              for (int k = 0; k < 3; ++k) threads.emplace_back([&job] { job(); });
            },
            [this] {
              for (std::thread& thread : threads) thread.join();
              threads.clear();
            }};
  }
};

class InsertEachEquivalence : public InsertTest,
                              public ::testing::WithParamInterface<InsertEachCase> {
 protected:
  static std::string rendered(Connection& c, std::string_view sql) {
    auto rows = c.query(sql, {});
    if (!rows) return "error: " + rows.error().message();
    std::string out;
    for (const Row& row : rows->rows) out += render_row(row) + ";";
    return out;
  }

  // The sets' outcome, the COMMIT's, and the tables afterwards, run one by one or
  // through execute_each on a database of its own. With `handed`, execute_each is given
  // sets of NULLs that take their values only when handed to its `prepare`, and `handed`
  // is left holding how many times each set was.
  std::vector<std::string> run_way(bool each, ThreadRuns& lent,
                                   std::vector<int>* handed = nullptr) {
    Fresh fresh =
        fresh_connection(insert_test_handlers(), each ? "each.db" : "one.db", kEachSchema);
    if (!fresh.conn) return {};
    Connection& c = *fresh.conn;
    const InsertEachCase& p = GetParam();
    for (const std::string& sql : p.setup) EXPECT_TRUE(c.execute(sql, {}).has_value()) << sql;
    const std::vector<std::span<const Value>> sets(p.sets.begin(), p.sets.end());
    if (p.inside_begin) {
      EXPECT_TRUE(c.execute("BEGIN", {}).has_value());
    }
    std::string outcome;
    if (each) {
      std::vector<std::vector<Value>> late;
      for (const std::vector<Value>& set : p.sets) late.emplace_back(set.size(), Value::null());
      std::vector<std::atomic<int>> times(p.sets.size());
      const PrepareSets prepare = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          times[i].fetch_add(1);
          // In place: the span execute_each holds keeps pointing at the set's values.
          std::copy(p.sets[i].begin(), p.sets[i].end(), late[i].begin());
        }
      };
      const std::vector<std::span<const Value>> late_sets(late.begin(), late.end());
      auto inserted = handed != nullptr ? execute_each(c, p.sql, late_sets, lent.lent(), prepare)
                                        : execute_each(c, p.sql, sets, lent.lent());
      outcome = inserted ? std::to_string(*inserted) : "error: " + inserted.error().message();
      if (handed != nullptr) {
        for (const std::atomic<int>& n : times) handed->push_back(n.load());
      }
    } else {
      std::uint64_t total = 0;
      for (std::span<const Value> set : sets) {
        auto ran = c.execute(p.sql, set);
        if (!ran) {
          outcome = "error: " + ran.error().message();
          break;
        }
        const auto* count = std::get_if<ExecutionResult::RowsAffected>(&ran->node);
        total += count != nullptr ? count->count : std::get<QueryResult>(ran->node).rows.size();
      }
      if (outcome.empty()) outcome = std::to_string(total);
    }
    std::vector<std::string> out{outcome};
    if (p.inside_begin) {
      auto committed = c.execute("COMMIT", {});
      out.push_back(committed ? "committed" : "error: " + committed.error().message());
      if (c.in_transaction()) {
        EXPECT_TRUE(c.execute("ROLLBACK", {}).has_value());
      }
    }
    // The tables (t's clock apart: each way has its own transaction), then reads through
    // t's unique, plain and GIN indexes, then how many clocks t's rows carry: every row
    // of one transaction carries its one clock.
    for (const char* sql :
         {"SELECT id, n, s, j, d FROM t ORDER BY id", "SELECT * FROM k ORDER BY a, b",
          "SELECT * FROM logged ORDER BY id", "SELECT * FROM log ORDER BY id",
          "SELECT id FROM t WHERE s = 's5'", "SELECT id FROM t WHERE n = 2 ORDER BY id",
          "SELECT id FROM t WHERE j @> CAST('{\"tag\":\"x\"}' AS JSONB) ORDER BY id",
          "SELECT COUNT(DISTINCT at) FROM t"}) {
      out.push_back(rendered(c, sql));
    }
    return out;
  }
};

TEST_P(InsertEachEquivalence, SameCountsErrorsAndRowsAsEachSetRunAlone) {
  ThreadRuns unused;
  ThreadRuns lent;
  const std::vector<std::string> one_by_one = run_way(false, unused);
  const std::vector<std::string> each = run_way(true, lent);
  EXPECT_EQ(each, one_by_one);
  EXPECT_EQ(lent.calls.load() == 1, GetParam().made_apart);
}

// A set read before its values are filled in stores NULLs and changes the outcome.
TEST_P(InsertEachEquivalence, SetsFilledInWhenHandedOverGiveTheSameOutcome) {
  ThreadRuns unused;
  ThreadRuns lent;
  const std::vector<std::string> one_by_one = run_way(false, unused);
  std::vector<int> handed;
  const std::vector<std::string> each = run_way(true, lent, &handed);
  EXPECT_EQ(each, one_by_one);
  EXPECT_EQ(lent.calls.load() == 1, GetParam().made_apart);
  // Each set at most once; every one when every set went in.
  const bool all_in = !one_by_one.empty() && one_by_one.front().rfind("error", 0) != 0;
  ASSERT_EQ(handed.size(), GetParam().sets.size());
  for (std::size_t i = 0; i < handed.size(); ++i) {
    EXPECT_LE(handed[i], 1) << "set " << i;
    if (all_in) {
      EXPECT_EQ(handed[i], 1) << "set " << i;
    }
  }
}

Value int_value(std::int64_t v) {
  return Value::integer(v);
}

Value text_value(std::string text) {
  return Value::text(std::move(text));
}

// Sets of t's five supplied columns for ids from..to, each its own n, s and payload.
std::vector<std::vector<Value>> t_rows(std::int64_t from, std::int64_t to) {
  std::vector<std::vector<Value>> sets;
  for (std::int64_t id = from; id <= to; ++id) {
    sets.push_back({int_value(id), int_value(id % 4), text_value("s" + std::to_string(id)),
                    text_value("{\"k\":" + std::to_string(id) + ",\"tag\":\"x\"}")});
  }
  return sets;
}

// Sets of k's three columns, their keys out of order: ("a".."e", 1..) and a text.
std::vector<std::vector<Value>> k_rows(std::int64_t count) {
  std::vector<std::vector<Value>> sets;
  for (std::int64_t n = 0; n < count; ++n) {
    sets.push_back({text_value(std::string(1, static_cast<char>('e' - n % 5))),
                    int_value(count - n), n % 7 == 0 ? Value::null() : text_value("v")});
  }
  return sets;
}

std::vector<std::vector<Value>> with_set(std::vector<std::vector<Value>> sets, std::size_t at,
                                         std::vector<Value> set) {
  sets[at] = std::move(set);
  return sets;
}

std::vector<std::vector<Value>> logged_rows(std::int64_t count) {
  std::vector<std::vector<Value>> sets;
  for (std::int64_t id = 1; id <= count; ++id) sets.push_back({int_value(id)});
  return sets;
}

constexpr const char* kInsertT =
    "INSERT INTO t (id, n, s, j, at) VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP)";
constexpr const char* kInsertK = "INSERT INTO k VALUES ($1, $2, $3)";

// Every case with more sets than one run of made rows holds, so that a shape that is
// made apart asks for the lent threads.
INSTANTIATE_TEST_SUITE_P(
    Statements, InsertEachEquivalence,
    ::testing::Values(
        InsertEachCase{"NoSets", kInsertT, {}, true, false},
        InsertEachCase{"OneSet", kInsertT, t_rows(1, 1), true, false},
        InsertEachCase{"ManyRowsWithIndexesAndDefaults", kInsertT, t_rows(1, 140)},
        InsertEachCase{"TextKeysOutOfOrder", kInsertK, k_rows(70)},
        InsertEachCase{"CoercedValues", kInsertK,
                       with_set(with_set(k_rows(70), 40,
                                         {text_value("z"), Value::real(2.0), Value::real(1.5)}),
                                50, {text_value("z"), int_value(3), int_value(5)})},
        InsertEachCase{
            "CoercionFailureMidway", kInsertK,
            with_set(k_rows(70), 45, {text_value("z"), Value::real(2.5), text_value("y")})},
        InsertEachCase{"DuplicateKeyMidway", kInsertT,
                       with_set(t_rows(1, 80), 50, t_rows(5, 5)[0])},
        InsertEachCase{"DuplicateOfALaterSet", kInsertT,
                       with_set(t_rows(1, 80), 10, t_rows(70, 70)[0])},
        InsertEachCase{
            "KeyTakenByAnEarlierCommit", kInsertT,
            with_set(t_rows(1, 80), 12,
                     {int_value(1000), int_value(1), text_value("new"), text_value("{}")})},
        InsertEachCase{
            "UniqueIndexCollisionMidway", kInsertT,
            with_set(t_rows(1, 80), 47,
                     {int_value(777), int_value(1), text_value("taken"), text_value("{}")})},
        InsertEachCase{
            "NotNullViolationMidway", kInsertT,
            with_set(t_rows(1, 80), 39,
                     {int_value(40), Value::null(), text_value("forty"), text_value("{}")})},
        InsertEachCase{
            "BadJsonMidway", kInsertT,
            with_set(t_rows(1, 80), 65,
                     {int_value(66), int_value(1), text_value("t66"), text_value("{oops")})},
        InsertEachCase{"FailureInTheLastSet", kInsertT,
                       with_set(t_rows(1, 70), 69,
                                {int_value(70), Value::null(), text_value("x"), text_value("{}")})},
        InsertEachCase{"LaterSetWithTheWrongCount", kInsertT,
                       with_set(t_rows(1, 70), 40, {int_value(41), int_value(1)}), true, false},
        InsertEachCase{"Autocommit", kInsertT, t_rows(1, 70), false, false},
        InsertEachCase{"VolatileValue",
                       "INSERT INTO t (id, n, s, j, at) VALUES ($1, $2, $3, $4, CLOCK_TIMESTAMP())",
                       t_rows(1, 70), true, false},
        InsertEachCase{"OnConflict", "INSERT INTO k VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                       with_set(k_rows(70), 60, k_rows(70)[3]), true, false},
        InsertEachCase{"Returning", "INSERT INTO k VALUES ($1, $2, $3) RETURNING v", k_rows(70),
                       true, false},
        InsertEachCase{"WithTriggers",
                       "INSERT INTO logged VALUES ($1)",
                       logged_rows(70),
                       true,
                       false,
                       {kTrigger}},
        InsertEachCase{"TriggersOfAnotherTable",
                       "INSERT INTO log VALUES ($1)",
                       logged_rows(70),
                       true,
                       false,
                       {kTrigger}},
        // Each set's DEFAULT reads the rows the sets before it wrote.
        InsertEachCase{"DefaultReadingTheTable",
                       "INSERT INTO logged (id) VALUES ($1)",
                       logged_rows(70),
                       true,
                       false,
                       {"ALTER TABLE logged ADD COLUMN seen INTEGER DEFAULT "
                        "(SELECT count(*) FROM logged)"}}),
    [](const ::testing::TestParamInfo<InsertEachCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
