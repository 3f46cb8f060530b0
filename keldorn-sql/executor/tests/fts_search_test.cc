// Queries answered through a full-text index give the rows the same queries give on a
// table without one: a seeded corpus of 10,000 generated documents in both, and 200
// generated queries of plain, negated, prefix, weighted, alternative and phrase terms,
// and 120 of phrases alone and of the key alone. Containments answered through a GIN
// index of either operator class give the rows of a table without one: a seeded corpus
// of generated JSON documents and generated queries of objects, nested objects, arrays
// and scalars.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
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

// A generated JSON document: objects of distinct keys, arrays and scalars, among which
// 1 and 1.0, and the string "1", share a text.
struct GinCorpusDoc {
  std::string scalar;  // the text of a scalar; empty for a container
  bool object = false;
  std::vector<std::pair<char, GinCorpusDoc>> members;
  std::vector<GinCorpusDoc> elements;

  std::string text() const {
    if (!scalar.empty()) return scalar;
    std::vector<std::string> parts;
    for (const auto& [key, value] : members)
      parts.push_back(fmt::format("\"{}\": {}", key, value.text()));
    for (const GinCorpusDoc& element : elements) parts.push_back(element.text());
    const std::string inside = fmt::format("{}", fmt::join(parts, ", "));
    return object ? "{" + inside + "}" : "[" + inside + "]";
  }
};

GinCorpusDoc gin_corpus_doc(std::mt19937& random, int depth, bool top = false) {
  const unsigned shape = random() % 10;
  GinCorpusDoc doc;
  if (depth > 0 && (top || shape < 4)) {
    doc.object = shape % 3 != 2;
    std::string keys = "abcd";
    std::shuffle(keys.begin(), keys.end(), random);
    const std::size_t count = 1 + random() % 3;
    for (std::size_t i = 0; i < count; ++i) {
      if (doc.object) {
        doc.members.emplace_back(keys[i], gin_corpus_doc(random, depth - 1));
      } else {
        doc.elements.push_back(gin_corpus_doc(random, depth - 1));
      }
    }
    return doc;
  }
  const char* const scalars[] = {"0",     "1",     "2",     "3",    "1.0",   "2.5",
                                 "\"x\"", "\"y\"", "\"1\"", "true", "false", "null"};
  doc.scalar = scalars[random() % std::size(scalars)];
  return doc;
}

// A part of the document, which it contains: members and elements dropped at random, the
// rest pruned the same way.
GinCorpusDoc gin_corpus_part(const GinCorpusDoc& doc, std::mt19937& random) {
  GinCorpusDoc part;
  part.scalar = doc.scalar;
  part.object = doc.object;
  for (const auto& [key, value] : doc.members) {
    if (random() % 3 != 0) part.members.emplace_back(key, gin_corpus_part(value, random));
  }
  for (const GinCorpusDoc& element : doc.elements) {
    if (random() % 3 != 0) part.elements.push_back(gin_corpus_part(element, random));
  }
  return part;
}

class GinSearchTest : public testing::InsertTest {
 protected:
  std::vector<std::string> ids(const std::string& sql, const Value& param) {
    auto result = conn->execute(sql, std::vector<Value>{param});
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    std::vector<std::string> out;
    if (!result) return out;
    for (const Row& row : std::get<QueryResult>(result->node).rows)
      out.push_back(testing::render_row(row));
    return out;
  }
};

TEST_F(GinSearchTest, IndexedContainmentsGiveTheRowsOfAWalk) {
  constexpr int kGinDocuments = 3000;
  constexpr int kGinQueries = 240;
  // Each column has a GIN index of one operator class in "gin_a" and of the other in
  // "gin_b"; "walked" has none.
  for (const char* table : {"gin_a", "gin_b", "walked"}) {
    run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, doc JSONB, tdoc JSON)", table));
  }
  run_all({"CREATE INDEX gin_a_doc ON gin_a USING gin (doc)",
           "CREATE INDEX gin_a_tdoc ON gin_a USING gin (tdoc) WITH (ops = 'jsonb_path_ops')",
           "CREATE INDEX gin_b_doc ON gin_b USING gin (doc) WITH (ops = 'jsonb_path_ops')",
           "CREATE INDEX gin_b_tdoc ON gin_b USING gin (tdoc)"});
  std::mt19937 random(16105);
  std::vector<GinCorpusDoc> corpus;
  for (int batch = 0; batch < kGinDocuments / 500; ++batch) {
    std::string values;
    for (int i = 0; i < 500; ++i) {
      const unsigned top = random() % 10;
      corpus.push_back(top < 7   ? gin_corpus_doc(random, 3, true)
                       : top < 9 ? gin_corpus_doc(random, 2, true)
                                 : gin_corpus_doc(random, 0));
      if (!values.empty()) values += ", ";
      values += fmt::format("({0}, CAST('{1}' AS JSONB), CAST('{1}' AS JSON))", batch * 500 + i,
                            corpus.back().text());
    }
    for (const char* table : {"gin_a", "gin_b", "walked"}) {
      run(fmt::format("INSERT INTO {} VALUES {}", table, values));
    }
  }
  // Most queries are parts of stored documents, so they find rows; a third are
  // generated alone. A bare scalar is found in arrays holding it.
  const auto query_of = [&](int q) {
    if (q % 4 == 3) return gin_corpus_doc(random, 2, q % 8 == 3).text();
    const GinCorpusDoc& doc = corpus[random() % corpus.size()];
    if (q % 4 == 2 && !doc.elements.empty())
      return gin_corpus_part(doc.elements.front(), random).text();
    if (q % 4 == 1 && !doc.members.empty())
      return gin_corpus_part(doc.members.back().second, random).text();
    return gin_corpus_part(doc, random).text();
  };
  const char* const wheres[] = {"doc @> $1", "doc @> CAST($1 AS JSONB)", "tdoc @> $1"};
  int nonempty = 0;
  for (int q = 0; q < kGinQueries; ++q) {
    const std::string query = query_of(q);
    const char* where = wheres[q % 3];
    const Value param = q % 3 == 1 ? Value::text(query) : Value::json(query);
    const std::string select = "SELECT id FROM {} WHERE {} ORDER BY id";
    const auto want = ids(fmt::format(fmt::runtime(select), "walked", where), param);
    for (const char* table : {"gin_a", "gin_b"}) {
      const auto got = ids(fmt::format(fmt::runtime(select), table, where), param);
      ASSERT_EQ(got, want) << table << " " << where << " with " << query;
    }
    nonempty += want.empty() ? 0 : 1;
  }
  EXPECT_GT(nonempty, kGinQueries / 2);
  // The searches above went through the indexes.
  for (const char* table : {"gin_a", "gin_b"}) {
    auto plan = conn->execute(
        fmt::format("EXPLAIN SELECT id FROM {} WHERE doc @> CAST('{{\"a\": 1}}' AS JSONB)", table),
        {});
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    std::string text;
    for (const Row& row : std::get<QueryResult>(plan->node).rows) text += testing::render_row(row);
    EXPECT_NE(text.find("INVERTED"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace keldorn::sql
