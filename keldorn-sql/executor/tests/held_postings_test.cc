// Postings a write transaction holds back and hands to their trees in key order leave
// every inverted index as writing each row's postings at once does: a seeded corpus
// of row writes inside one transaction (inserts in and out of key order, deletes,
// updates and upserts of rows the same transaction inserted, savepoints rolled back or
// released) gives, entry by entry, the trees of the same lasting statements run each in
// a transaction of its own, and the trees a rebuild writes. Reads inside the
// transaction see the held postings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

using Tree = std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

constexpr const char* kSchema[] = {
    "CREATE TABLE d (id INTEGER PRIMARY KEY, body TEXT, v TSVECTOR, doc JSONB)",
    "CREATE INDEX d_english ON d USING fts (body)",
    "CREATE INDEX d_simple ON d USING fts (body) WITH (config = 'simple')",
    "CREATE INDEX d_v ON d USING fts (v)",
    "CREATE INDEX d_doc ON d USING gin (doc)",
};
constexpr const char* kIndexes[] = {"d_english", "d_simple", "d_v", "d_doc"};

// Stop words, stems that meet ("runs", "running"), and words repeated in a document.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "the",     "and",   "of",    "cat",   "cats",   "dog",   "dogs",   "run",    "runs",
      "running", "red",   "green", "river", "rivers", "stone", "light",  "lights", "dark",
      "song",    "songs", "paper", "table", "cloud",  "storm", "storms", "quick",  "slow"};
  return words;
}

// Writes the statements of a case: each goes to the held transaction, and the ones
// whose effect lasts also to the reference, which runs each in its own transaction.
class Script {
 public:
  explicit Script(std::uint32_t seed) : random_(seed) {}

  void lasting(std::string sql) {
    held.push_back(sql);
    reference.push_back(std::move(sql));
  }
  void held_only(std::string sql) { held.push_back(std::move(sql)); }

  std::string values(int id) {
    std::string body;
    const int length = 1 + static_cast<int>(random_() % 30);
    std::string keys;
    for (int w = 0; w < length; ++w) {
      const std::string& word = vocabulary()[random_() % vocabulary().size()];
      body += (w > 0 ? " " : "") + word;
      if (w < 4) keys += fmt::format("{}\"{}\"", w > 0 ? ", " : "", word);
    }
    // Some rows have no text at all: NULL values give no postings.
    if (random_() % 10 == 0) return fmt::format("({}, NULL, NULL, NULL)", id);
    return fmt::format("({0}, '{1}', to_tsvector('simple', '{1}'), '{{\"w\": [{2}]}}')", id, body,
                       keys);
  }
  void insert(int id) { lasting(fmt::format("INSERT INTO d VALUES {}", values(id))); }
  void insert_held_only(int id) { held_only(fmt::format("INSERT INTO d VALUES {}", values(id))); }
  std::string body() {
    return vocabulary()[random_() % vocabulary().size()] + " " +
           vocabulary()[random_() % vocabulary().size()];
  }

  std::vector<std::string> held;
  std::vector<std::string> reference;

 private:
  std::mt19937 random_;
};

struct HeldCase {
  std::string name;
  std::function<void(Script&)> write;
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldPostingsTest : public InsertTest, public ::testing::WithParamInterface<HeldCase> {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    for (const char* sql : kSchema) run(sql);
  }

  std::vector<Tree> trees(Database& database) {
    std::vector<Tree> out;
    for (const char* index : kIndexes) {
      out.push_back(stored_entries(database, fmt::format("__idx_d_{}", index)));
    }
    return out;
  }
};

TEST_P(HeldPostingsTest, GiveTheTreesOfRowByRowWritesAndOfARebuild) {
  Script script(50);
  GetParam().write(script);
  run("BEGIN");
  for (const std::string& sql : script.held) run(sql);
  run("COMMIT");
  const std::vector<Tree> held = trees(*db);

  Fresh reference = fresh_connection(insert_test_handlers(), "reference.db", kSchema);
  for (const std::string& sql : script.reference) {
    auto done = reference.conn->execute(sql, {});
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message();
  }
  const std::vector<Tree> one_by_one = trees(*reference.db);
  EXPECT_EQ(stored_entries(*db, "d"), stored_entries(*reference.db, "d"));
  std::size_t postings = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i], one_by_one[i]) << kIndexes[i];
    postings += held[i].size();
  }
  // An index left empty by both roads cannot pass.
  EXPECT_GT(postings, 0u);
  expect_indexes_consistent("d");
  run("REINDEX TABLE d");
  const std::vector<Tree> rebuilt = trees(*db);
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], rebuilt[i]) << kIndexes[i];
}

INSTANTIATE_TEST_SUITE_P(
    Writes, HeldPostingsTest,
    ::testing::Values(HeldCase{"AscendingInserts",
                               [](Script& s) {
                                 for (int id = 0; id < 300; ++id) s.insert(id);
                               }},
                      // Rows out of key order take the whole-key sort of the held postings.
                      HeldCase{"DescendingAndScatteredInserts",
                               [](Script& s) {
                                 for (int id = 306; id > 0; --id) s.insert(id * 7 % 307);
                               }},
                      // Enough postings for leaves built off the tree, which later
                      // deletes and updates in the same transaction then write into.
                      HeldCase{"DeletesAndUpdatesAfterManyInserts",
                               [](Script& s) {
                                 for (int id = 0; id < 400; ++id) s.insert(id);
                                 s.lasting("DELETE FROM d WHERE id % 7 = 3");
                                 s.lasting("UPDATE d SET body = 'storm light' WHERE id % 11 = 0");
                                 for (int id = 400; id < 450; ++id) s.insert(id);
                               }},
                      // The trees emptied by deletes inside the transaction take the
                      // next run's leaves.
                      HeldCase{"ManyInsertsDeletedWholeThenMore",
                               [](Script& s) {
                                 for (int id = 0; id < 400; ++id) s.insert(id);
                                 s.lasting("DELETE FROM d");
                                 for (int id = 400; id < 800; ++id) s.insert(id);
                               }},
                      HeldCase{"DeletesAndUpdatesOfRowsInsertedAlongside",
                               [](Script& s) {
                                 for (int id = 0; id < 200; ++id) {
                                   s.insert(id);
                                   if (id % 5 == 4)
                                     s.lasting(fmt::format("DELETE FROM d WHERE id = {}", id - 2));
                                   if (id % 7 == 6) {
                                     s.lasting(fmt::format("UPDATE d SET body = '{}' WHERE id = {}",
                                                           s.body(), id - 1));
                                   }
                                 }
                                 s.lasting("UPDATE d SET id = id + 1000 WHERE id % 3 = 0");
                                 s.lasting("DELETE FROM d WHERE id % 4 = 1");
                                 for (int id = 200; id < 260; ++id) s.insert(id);
                               }},
                      HeldCase{
                          "UpsertsOfHeldRows",
                          [](Script& s) {
                            for (int id = 0; id < 100; ++id) s.insert(id);
                            for (int id = 50; id < 150; ++id) {
                              s.lasting(fmt::format(
                                  "INSERT INTO d VALUES {} ON CONFLICT (id) DO UPDATE SET body = "
                                  "excluded.body, v = excluded.v, doc = excluded.doc",
                                  s.values(id)));
                            }
                            for (int id = 140; id < 160; ++id) {
                              s.lasting(fmt::format(
                                  "INSERT INTO d VALUES {} ON CONFLICT DO NOTHING", s.values(id)));
                            }
                          }},
                      HeldCase{"SavepointsRolledBackAndReleased",
                               [](Script& s) {
                                 for (int id = 0; id < 80; ++id) s.insert(id);
                                 s.held_only("SAVEPOINT a");
                                 for (int id = 80; id < 160; ++id) s.insert_held_only(id);
                                 s.held_only("DELETE FROM d WHERE id < 40");
                                 s.held_only("SAVEPOINT b");
                                 for (int id = 160; id < 200; ++id) s.insert_held_only(id);
                                 s.held_only("ROLLBACK TO b");
                                 s.held_only("ROLLBACK TO a");
                                 for (int id = 200; id < 260; ++id) s.insert(id);
                                 s.held_only("SAVEPOINT c");
                                 for (int id = 260; id < 300; ++id) s.insert(id);
                                 s.held_only("RELEASE c");
                                 s.lasting("UPDATE d SET body = 'storm light' WHERE id % 9 = 0");
                               }}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

// A transaction rolled back whole leaves the trees as they were.
TEST_F(HeldPostingsTest, RollbackLeavesNoPostings) {
  Script script(51);
  for (int id = 0; id < 20; ++id) script.insert(id);
  for (const std::string& sql : script.held) run(sql);
  const std::vector<Tree> before = trees(*db);
  run("BEGIN");
  for (int id = 20; id < 120; ++id) run(fmt::format("INSERT INTO d VALUES {}", script.values(id)));
  run("DELETE FROM d WHERE id < 10");
  run("ROLLBACK");
  EXPECT_EQ(trees(*db), before);
  expect_indexes_consistent("d");
}

// Queries inside the transaction read the trees, which take the held postings first:
// they give what the same queries give once the transaction has committed, and what
// the walk of a table without an index gives.
TEST_F(HeldPostingsTest, ReadsInTheTransactionSeeHeldPostings) {
  run("CREATE TABLE plain (id INTEGER PRIMARY KEY, body TEXT, v TSVECTOR, doc JSONB)");
  const std::vector<std::string> queries = {
      "SELECT id FROM {} WHERE to_tsvector('english', body) @@ to_tsquery('english', "
      "'cat & river') ORDER BY id",
      "SELECT id FROM {} WHERE v @@ to_tsquery('simple', 'storm <-> light') ORDER BY id",
      "SELECT count(*) FROM {} WHERE v @@ to_tsquery('simple', 'song | dark')",
      "SELECT id FROM {} WHERE doc @> CAST('{{\"w\": [\"dog\"]}}' AS JSONB) ORDER BY id",
  };
  auto answers = [&](const char* table) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& query : queries) {
      auto result = conn->execute(fmt::format(fmt::runtime(query), table), {});
      EXPECT_TRUE(result.has_value()) << query << ": " << result.error().message();
      std::vector<std::string> rendered;
      if (result) {
        for (const Row& row : std::get<QueryResult>(result->node).rows) {
          rendered.push_back(render_row(row));
        }
      }
      out.push_back(std::move(rendered));
    }
    return out;
  };
  Script script(52);
  run("BEGIN");
  for (int id = 0; id < 150; ++id) {
    const std::string values = script.values(id);
    run(fmt::format("INSERT INTO d VALUES {}", values));
    run(fmt::format("INSERT INTO plain VALUES {}", values));
  }
  const auto first = answers("d");
  EXPECT_EQ(first, answers("plain"));
  // Rows written after a read are held again, and the next read sees them too.
  for (int id = 150; id < 200; ++id) {
    const std::string values = script.values(id);
    run(fmt::format("INSERT INTO d VALUES {}", values));
    run(fmt::format("INSERT INTO plain VALUES {}", values));
  }
  run("DELETE FROM d WHERE id % 10 = 3");
  run("DELETE FROM plain WHERE id % 10 = 3");
  const auto inside = answers("d");
  EXPECT_EQ(inside, answers("plain"));
  EXPECT_NE(inside, first);
  run("COMMIT");
  EXPECT_EQ(answers("d"), inside);
  std::size_t matched = 0;
  for (const auto& rows : inside) matched += rows.size();
  EXPECT_GT(matched, 0u);
}

}  // namespace
}  // namespace keldorn::sql::testing
