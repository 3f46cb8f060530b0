// Queries answered through a full-text index give the rows the same queries give on a
// table without one: a seeded corpus of 10,000 generated documents in both, and 200
// generated queries of plain, negated, prefix, weighted, alternative and phrase terms,
// and 120 of phrases alone and of the key alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql {
namespace {

constexpr int kDocuments = 10000;
constexpr int kQueries = 200;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    const char* stems[] = {"cat",   "dog",   "bird",  "fish",  "run",   "jump",  "quick", "slow",
                           "red",   "green", "house", "river", "stone", "light", "dark",  "song",
                           "write", "read",  "green", "paper", "table", "chair", "cloud", "storm"};
    const char* endings[] = {"", "s", "ing", "ed"};
    for (const char* stem : stems) {
      for (const char* ending : endings) out.push_back(std::string(stem) + ending);
    }
    for (const char* stop : {"the", "and", "of", "a", "to"}) out.emplace_back(stop);
    return out;
  }();
  return words;
}

class FtsSearchTest : public testing::InsertTest {
 protected:
  SqlResult<ExecutionResult> run(const std::string& sql) { return conn->execute(sql, {}); }

  std::vector<std::string> ids(const std::string& sql, const std::string& query) {
    auto result = conn->execute(sql, std::vector<Value>{Value::text(query)});
    EXPECT_TRUE(result.has_value()) << sql << " with " << query << ": " << result.error().message();
    std::vector<std::string> out;
    if (!result) return out;
    for (const Row& row : std::get<QueryResult>(result->node).rows)
      out.push_back(testing::render_row(row));
    return out;
  }
};

TEST_F(FtsSearchTest, IndexedQueriesGiveTheRowsOfAWalk) {
  for (const char* table : {"indexed", "plain"}) {
    ASSERT_TRUE(
        run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, body TEXT, "
                        "v TSVECTOR)",
                        table)));
  }
  ASSERT_TRUE(run("CREATE INDEX indexed_body ON indexed USING fts (body)"));
  ASSERT_TRUE(run("CREATE INDEX indexed_v ON indexed USING fts (v)"));
  std::mt19937 random(18101);
  const auto& words = vocabulary();
  for (int batch = 0; batch < kDocuments / 500; ++batch) {
    std::string values;
    for (int i = 0; i < 500; ++i) {
      std::string body;
      const int length = 3 + static_cast<int>(random() % 25);
      for (int w = 0; w < length; ++w) {
        if (w > 0) body += random() % 7 == 0 ? ", " : " ";
        body += words[random() % words.size()];
      }
      if (!values.empty()) values += ", ";
      values += fmt::format("({}, '{}', setweight(to_tsvector('{}'), '{}'))", batch * 500 + i, body,
                            body, "ABCD"[random() % 4]);
    }
    for (const char* table : {"indexed", "plain"}) {
      auto inserted = run(fmt::format("INSERT INTO {} VALUES {}", table, values));
      ASSERT_TRUE(inserted) << inserted.error().message();
    }
  }
  auto term = [&] { return words[random() % (words.size() - 5)]; };
  int nonempty = 0;
  for (int q = 0; q < kQueries; ++q) {
    std::string query = term();
    switch (q % 5) {
      case 0:
        query += " & " + term();
        break;
      case 1:
        query += " & !" + term();
        break;
      case 2:
        query += " & " + term().substr(0, 3) + ":*" + " & " + term() + ":A";
        break;
      case 3:
        query += " & (" + term() + " | " + term() + ")";
        break;
      default:
        query += " & " + term() + " <-> " + term();
        break;
    }
    // The walk tokenizes the text column again on every row, so a quarter of the
    // queries read it.
    const bool on_text = q % 4 == 0;
    for (const char* where :
         {"v @@ to_tsquery($1)", "to_tsvector('english', body) @@ to_tsquery('english', $1)"}) {
      if (!on_text && where[0] == 't') continue;
      const std::string select = "SELECT id FROM {} WHERE {} ORDER BY id";
      const auto got = ids(fmt::format(fmt::runtime(select), "indexed", where), query);
      const auto want = ids(fmt::format(fmt::runtime(select), "plain", where), query);
      ASSERT_EQ(got, want) << where << " with " << query;
      nonempty += got.empty() ? 0 : 1;
    }
  }
  // Phrases are decided by the positions in the postings: consecutive, at a distance,
  // nested either way, a lexeme after itself, and beside another conjunct. Selects of
  // the key alone, counted, reordered or cut, are answered from the postings.
  int phrase_nonempty = 0;
  for (int q = 0; q < 120; ++q) {
    std::string query;
    switch (q % 6) {
      case 0:
        query = term() + " <-> " + term();
        break;
      case 1:
        query = fmt::format("{} <{}> {}", term(), 2 + q % 3, term());
        break;
      case 2:
        query = term() + " <-> " + term() + " <2> " + term();
        break;
      case 3:
        query = term() + " <-> (" + term() + " <-> " + term() + ")";
        break;
      case 4: {
        const std::string same = term();
        query = same + " <-> " + same;
        break;
      }
      default:
        query = term() + " & " + term();
        break;
    }
    const char* const wheres[] = {
        "v @@ to_tsquery($1)",
        "to_tsvector('english', body) @@ to_tsquery('english', $1)",
        "v @@ to_tsquery($1) AND id % 3 = 1",
    };
    const char* where = wheres[q % 3];
    const char* const selects[] = {
        "SELECT id FROM {} WHERE {} ORDER BY id",
        "SELECT count(*), min(id), max(id) FROM {} WHERE {}",
        "SELECT id, id AS again FROM {} WHERE {} ORDER BY id DESC LIMIT 4 OFFSET 3",
    };
    const std::string select = selects[(q / 3) % 3];
    const auto got = ids(fmt::format(fmt::runtime(select), "indexed", where), query);
    const auto want = ids(fmt::format(fmt::runtime(select), "plain", where), query);
    ASSERT_EQ(got, want) << where << " with " << query;
    phrase_nonempty += got.empty() ? 0 : 1;
  }
  EXPECT_GT(phrase_nonempty, 20);
  // Ranked searches of plain terms read the LIMIT best rows from the postings; the
  // general path ranks every matching row.
  const char* const ranked[] = {
      "SELECT id, ts_rank(v, to_tsquery($1)) FROM {} WHERE v @@ to_tsquery($1) ORDER BY "
      "ts_rank(v, to_tsquery($1)) DESC LIMIT 10",
      "SELECT id, ts_rank(v, to_tsquery($1)) AS r FROM {} WHERE v @@ to_tsquery($1) ORDER BY "
      "r LIMIT 7",
      "SELECT body FROM {} WHERE to_tsvector('english', body) @@ to_tsquery($1) ORDER BY "
      "ts_rank(to_tsvector('english', body), to_tsquery($1)) DESC LIMIT 5",
  };
  for (int q = 0; q < 60; ++q) {
    std::string query = term() + " & " + term();
    if (q % 2 == 0) query += " & " + term();
    const char* select = ranked[q % 3];
    const auto got = ids(fmt::format(fmt::runtime(select), "indexed"), query);
    const auto want = ids(fmt::format(fmt::runtime(select), "plain"), query);
    ASSERT_EQ(got, want) << select << " with " << query;
  }
  // The corpus is dense enough that most queries find rows.
  EXPECT_GT(nonempty, kQueries / 2);
  expect_indexes_consistent("indexed");
}

}  // namespace
}  // namespace keldorn::sql
