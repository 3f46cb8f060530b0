// A FROM list of ten thousand items, refused or answered, takes time in proportion to
// its length: every walk over the list (qualifier resolution, the joined layout's name
// map, the scope a LATERAL item sees) grows what it built for the items before, never
// rebuilds it. A ratio of two timings is noisy on a shared machine, so each list gets
// one generous bound instead. A walk that rebuilds per item steps about 5e7 times on a
// list this long: 2 to 13 s in a release build, several times that under the
// sanitizers. The linear walks take under 0.2 s in a release build and under 2 s under
// the sanitizers, where an answered list also reads every item (a view's body runs
// per item), so its bound is the looser.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

constexpr std::size_t kItems = 10000;
constexpr std::chrono::seconds kRefusedBound{2};
constexpr std::chrono::seconds kAnsweredBound{8};

std::string from_list(std::string_view select, std::string_view first, std::string_view item) {
  std::string sql = fmt::format("SELECT {} FROM {}", select, first);
  for (std::size_t i = 1; i < kItems; ++i) {
    sql += ", ";
    sql += item;
  }
  return sql;
}

class LongFromList : public InsertTest {};

TEST_F(LongFromList, AnswersOrRefusesInLinearTime) {
  run_all({"CREATE TABLE e (id INTEGER PRIMARY KEY)", "CREATE VIEW ev AS SELECT * FROM e"});
  struct Case {
    std::string_view select, first, item, error;
  };
  const Case cases[] = {
      {"*", "f()", "f()", "unsupported: table function on the right side of JOIN: f"},
      {"*", "e", "generate_series(1, 2)",
       "unsupported: table function on the right side of JOIN: generate_series"},
      {"*", "e", "e AS x", ""},
      {"count(*)", "e", "e AS x", ""},
      {"*", "e", "(SELECT 1) AS d", ""},
      {"*", "ev", "ev AS x", ""},
      {"*", "e", "LATERAL (SELECT 1) AS l", ""},
  };
  for (const Case& c : cases) {
    const std::string sql = from_list(c.select, c.first, c.item);
    SCOPED_TRACE(sql.substr(0, 60));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(sql), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              c.error.empty() ? kAnsweredBound : kRefusedBound);
  }
}

}  // namespace
}  // namespace keldorn::sql::testing
