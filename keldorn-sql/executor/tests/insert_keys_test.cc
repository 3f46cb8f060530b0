// INSERT keys and index entries through SQL: duplicate primary keys, the key and row
// limits, UNIQUE indexes with NULL parts, collated primary keys, partial indexes; after
// every statement each index equals the entries recomputed from its table.
#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace insert_keys_test {

struct KeyCase {
  std::string name;
  std::vector<std::string> setup;
  std::vector<std::string> statements;  // all but the last must succeed
  std::string error;                    // of the last; "" when it succeeds
  std::vector<std::string> rows;        // table "t" afterwards
};

class InsertKeysTest : public InsertTest, public ::testing::WithParamInterface<KeyCase> {};

const char* kIndexed = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT)";

std::vector<KeyCase> key_cases() {
  return {
      {"DuplicateKeyInOneStatementKeepsNothing",
       {kIndexed, "CREATE INDEX ab ON t (a, b)"},
       {"INSERT INTO t (id, a) VALUES (1, 1), (2, 2), (1, 3)"},
       "duplicate primary key",
       {}},
      {"DuplicateKeyAcrossStatements",
       {kIndexed, "CREATE INDEX ab ON t (a, b)"},
       {"INSERT INTO t (id, a) VALUES (1, 1)", "INSERT INTO t (id, a) VALUES (1, 9)"},
       "duplicate primary key",
       {"1|1|NULL|NULL"}},
      {"SecondaryIndexOverManyRows",
       {kIndexed, "CREATE INDEX ab ON t (a, b)"},
       {"INSERT INTO t VALUES (1, 5, 1, 'x'), (2, 5, 1, 'y'), (3, NULL, 2, 'z')"},
       "",
       {"1|5|1|x", "2|5|1|y", "3|NULL|2|z"}},
      {"UniqueWithNullPartTwice",
       {kIndexed, "CREATE UNIQUE INDEX u ON t (a, b)"},
       {"INSERT INTO t (id, a, b) VALUES (1, 1, NULL)",
        "INSERT INTO t (id, a, b) VALUES (2, 1, NULL)"},
       "",
       {"1|1|NULL|NULL", "2|1|NULL|NULL"}},
      {"UniqueTwice",
       {kIndexed, "CREATE UNIQUE INDEX u ON t (a, b)"},
       {"INSERT INTO t (id, a, b) VALUES (1, 1, 2)", "INSERT INTO t (id, a, b) VALUES (2, 1, 2)"},
       "unique constraint violated on index 'u'",
       {"1|1|2|NULL"}},
      {"UniqueEntryOfAnotherRowIsNotOverwritten",
       {kIndexed, "CREATE UNIQUE INDEX u ON t (a)"},
       {"INSERT INTO t (id, a) VALUES (1, 7)", "INSERT INTO t (id, a) VALUES (2, 7)"},
       "unique constraint violated on index 'u'",
       {"1|7|NULL|NULL"}},
      {"NocaseKeyTwice",
       {"CREATE TABLE t (k TEXT COLLATE NOCASE PRIMARY KEY, v INTEGER)"},
       {"INSERT INTO t VALUES ('a', 1)", "INSERT INTO t VALUES ('A', 2)"},
       "duplicate primary key",
       {"a|1"}},
      {"PartialIndexSkipsRowsOutsideIt",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, flag BOOLEAN, v INTEGER)",
        "CREATE UNIQUE INDEX live ON t (v) WHERE flag"},
       {"INSERT INTO t VALUES (1, FALSE, 1), (2, NULL, 1), (3, TRUE, 1)"},
       "",
       {"1|FALSE|1", "2|NULL|1", "3|TRUE|1"}},
      {"TextKeyTooLarge",
       {"CREATE TABLE t (k TEXT PRIMARY KEY)"},
       {"INSERT INTO t VALUES ('" + std::string(3000, 'k') + "')"},
       "key too large: encoded size 3002 exceeds limit 2048",
       {}},
      // The row's least term too long is the one reported, whatever the words' order.
      {"FtsTermKeyTooLarge",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
        "CREATE INDEX t_body ON t USING fts (body) WITH (config = 'simple')"},
       {"INSERT INTO t VALUES (1, 'a b')", "INSERT INTO t VALUES (2, 'c " + std::string(2100, 'y') +
                                               " " + std::string(2050, 'x') + " d')"},
       "storage error: key too large: 2054 bytes (max 2048)",
       {"1|a b"}},
      // English stems of long words share one buffer, which the next long word overwrites
      // or moves: the least term is still the one reported, in either order.
      {"FtsEnglishTermKeyTooLargeLeastFirst",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
        "CREATE INDEX t_body ON t USING fts (body) WITH (config = 'english')"},
       {"INSERT INTO t VALUES (1, 'a b')", "INSERT INTO t VALUES (2, 'c " + std::string(2050, 'a') +
                                               " " + std::string(2100, 'b') + " d')"},
       "storage error: key too large: 2054 bytes (max 2048)",
       {"1|a b"}},
      {"FtsEnglishTermKeyTooLargeLongerFirst",
       {"CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
        "CREATE INDEX t_body ON t USING fts (body) WITH (config = 'english')"},
       {"INSERT INTO t VALUES (1, 'a b')", "INSERT INTO t VALUES (2, 'c " + std::string(2100, 'b') +
                                               " " + std::string(2060, 'c') + " d')"},
       "storage error: key too large: 2104 bytes (max 2048)",
       {"1|a b"}},
      // The entries that end in the primary key, the postings' row keys and a UNIQUE
      // entry's value, over keys of each kind: a REAL key's entries fold -0.0 where the
      // table's own key keeps it.
      {"EntriesEndInTheTextAndIntegerKey",
       {"CREATE TABLE t (r INTEGER, k TEXT, v INTEGER, doc JSONB, PRIMARY KEY (r, k))",
        "CREATE INDEX t_k ON t (k)", "CREATE UNIQUE INDEX t_v ON t (v)",
        "CREATE INDEX t_doc ON t USING gin (doc) WITH (ops = 'jsonb_path_ops')"},
       {"INSERT INTO t VALUES (1, 'a b', 1, '{\"x\": 1}'), (-3, '', 2, 'null')"},
       "",
       {"-3||2|null", "1|a b|1|{\"x\":1}"}},
      {"EntriesEndInARealKey",
       {"CREATE TABLE t (k REAL PRIMARY KEY, v INTEGER, doc JSONB)", "CREATE INDEX t_k ON t (v)",
        "CREATE UNIQUE INDEX t_v ON t (v, k)",
        "CREATE INDEX t_doc ON t USING gin (doc) WITH (ops = 'jsonb_path_ops')"},
       {"INSERT INTO t VALUES (-0.0, 1, '[1]'), (2.5, 1, '[2]')"},
       "",
       {"-0.0|1|[1]", "2.5|1|[2]"}},
      {"CompositeKey",
       {"CREATE TABLE t (a INTEGER, b TEXT, v INTEGER, PRIMARY KEY (a, b))"},
       {"INSERT INTO t VALUES (1, 'x', 1), (1, 'y', 2)", "INSERT INTO t VALUES (1, 'x', 3)"},
       "duplicate primary key",
       {"1|x|1", "1|y|2"}},
  };
}

TEST_P(InsertKeysTest, WritesKeysAndEntries) {
  const KeyCase& c = GetParam();
  for (const std::string& sql : c.setup) run(sql);
  for (std::size_t i = 0; i + 1 < c.statements.size(); ++i) run(c.statements[i]);
  EXPECT_EQ(error_of(c.statements.back()), c.error);
  EXPECT_EQ(row_texts("t"), c.rows);
  expect_indexes_consistent("t");
}

INSTANTIATE_TEST_SUITE_P(Cases, InsertKeysTest, ::testing::ValuesIn(key_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace insert_keys_test
}  // namespace
}  // namespace keldorn::sql::testing
