// Full-text search beside PostgreSQL 15: to_tsvector('english', ...) of 1000 generated
// English sentences (lexemes and positions, as text) and the boolean @@ of 300
// generated to_tsquery queries against every sentence. The sentences hold plain words,
// capitals, commas and full stops, and the queries non-stop words joined by &, |, !,
// prefix marks and phrase operators between lexemes: the ground where the two agree.
// They part ways on hyphenated and apostrophised words (split here by UAX #29), on stop
// words in queries (refused here), on phrase operators over And, Or and Not (refused
// here) and on || (no position shift here), none of which is generated.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "keldorn-sql/fts/to_tsvector.h"
#include "keldorn-sql/fts/tsquery_match.h"
#include "keldorn-sql/fts/tsquery_parser.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/tests/postgres_cluster.h"

namespace keldorn::sql {
namespace {
// Named, so that these helpers stay apart from those of the files compiled with this one.
namespace postgres_fts_comparison_test {

// These two sizes multiply: every query meets every sentence, so each side answers 1000 x 300 =
// 300,000 matches, and the bounds on the match count at the end of the test follow from them.
constexpr int kSentences = 1000;
constexpr int kQueries = 300;

// The list is built on the first call and lives until the program ends, so callers may hold the
// reference. Words must start with a lower-case ASCII letter for capitalised(), and their first
// four letters must not spell a stop word: "overt" would become the prefix query "over:*".
const std::vector<std::string>& content_words() {
  static const std::vector<std::string> words = {
      "cat",         "cats",         "dog",       "dogs",       "running",    "runner",
      "ran",         "quick",        "quickly",   "brown",      "fox",        "foxes",
      "jumped",      "jumping",      "lazy",      "river",      "rivers",     "stone",
      "stones",      "happiness",    "happy",     "generous",   "generously", "national",
      "nationalize", "connection",   "connected", "building",   "builds",     "built",
      "argue",       "argued",       "arguing",   "city",       "cities",     "flying",
      "flies",       "organization", "organize",  "relational", "sky",        "skies",
      "singing",     "songs",        "writer",    "written",    "history",    "market",
      "marketing",   "agreed",       "feet",      "news",       "analysis",   "analyses",
      "crying"};
  return words;
}

const char* const kStopWords[] = {"the", "a", "and", "of", "to", "is", "was", "with", "on", "over"};

std::string capitalised(std::string word) {
  // This shifts a letter from the lower-case to the upper-case ASCII range, "cat" to "Cat". It
  // holds only for a non-empty word that starts with a to z, as both word tables do.
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// The generator is taken by reference and goes on to feed the queries, so one more or one fewer
// draw here changes the queries as well as the sentences.
std::vector<std::string> generated_sentences(std::mt19937& random) {
  const auto& words = content_words();
  std::vector<std::string> out;
  for (int s = 0; s < kSentences; ++s) {
    std::string sentence;
    // The remainder is 0 to 13, so a sentence has 4 to 17 words.
    const int length = 4 + static_cast<int>(random() % 14);
    for (int w = 0; w < length; ++w) {
      // About one word in four is a stop word. It leaves no lexeme but still takes a position, so
      // "The cat" gives 'cat':2, and both sides must count alike.
      std::string word = random() % 4 == 0 ? kStopWords[random() % std::size(kStopWords)]
                                           : words[random() % words.size()];
      if (w == 0 || random() % 9 == 0) word = capitalised(word);
      if (w > 0) sentence += random() % 8 == 0 ? ", " : " ";
      sentence += word;
    }
    out.push_back(sentence + ".");
  }
  return out;
}

class QueryGenerator {
 public:
  explicit QueryGenerator(std::mt19937& random) : random_(random) {}

  // The budget bounds the recursion: And and Or halve it, Not takes one off, and 1 or less ends in
  // an operand. A budget of 5 splits into 2 and 2, and each of those into 1 and 1.
  std::string query(int budget) {
    if (budget <= 1) return operand();
    switch (random_() % 4) {
      case 0:
        // And needs no brackets because Or brings its own: "a & (b | c)" keeps its grouping, where
        // a bare "a & b | c" would be read as "(a & b) | c".
        return query(budget / 2) + " & " + query(budget / 2);
      case 1:
        return "(" + query(budget / 2) + " | " + query(budget / 2) + ")";
      case 2: {
        // PostgreSQL's '!' binds tighter than a phrase operator: bracket anything
        // longer than a lexeme.
        const std::string operand = query(budget - 1);
        // Binary operators are written with spaces around them, so a space marks an operand longer
        // than a lexeme. "cat" becomes "!cat", and "cat <-> dog" becomes "!(cat <-> dog)".
        return operand.find(' ') == std::string::npos ? "!" + operand : "!(" + operand + ")";
      }
      default:
        // A phrase ends this branch whatever budget is left, so large budgets can still give short
        // queries.
        return phrase();
    }
  }

 private:
  std::string lexeme() {
    const auto& words = content_words();
    std::string word = words[random_() % words.size()];
    // The prefix is at most four letters, "generously" giving "gene:*". A shorter word is kept
    // whole, "cat" giving "cat:*".
    if (random_() % 5 == 0) return word.substr(0, 4) + ":*";
    return word;
  }

  std::string operand() { return random_() % 3 == 0 ? phrase() : lexeme(); }

  // A phrase joins two or three lexemes and calls nothing else, which keeps And, Or and Not from
  // ending up under a phrase operator.
  std::string phrase() {
    std::string out = lexeme();
    const int links = 1 + static_cast<int>(random_() % 2);
    for (int i = 0; i < links; ++i) {
      const unsigned distance = 1 + random_() % 3;
      // Distance 1 is written as <-> and the others as <2> or <3>, so both spellings reach the two
      // parsers.
      out += distance == 1 ? " <-> " : fmt::format(" <{}> ", distance);
      out += lexeme();
    }
    return out;
  }

  std::mt19937& random_;
};

// A quote inside the text is doubled, so it's becomes 'it''s'. Backslashes pass unchanged, which
// fits PostgreSQL's default of standard-conforming strings.
std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(PostgresComparison, FullTextVectorsAndMatchesAgree) {
  auto cluster = keldorn::testing::PostgresCluster::start();
  if (!cluster) GTEST_SKIP() << "PostgreSQL 15 could not start: " << cluster.error();
  std::mt19937 random(18104);
  const auto sentences = generated_sentences(random);
  QueryGenerator generator(random);
  std::vector<std::string> queries;
  // The budgets run from 1 to 6 in turn, 50 queries for each.
  for (int q = 0; q < kQueries; ++q) queries.push_back(generator.query(1 + q % 6));

  // Temporary tables belong to one session, so the tables and the two SELECTs that read them
  // travel in a single script.
  std::string script = "CREATE TEMP TABLE s (id integer, t text);\n";
  script += "CREATE TEMP TABLE q (id integer, t text);\n";
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    script += fmt::format("INSERT INTO s VALUES ({}, {});\n", i, sql_literal(sentences[i]));
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    script += fmt::format("INSERT INTO q VALUES ({}, {});\n", i, sql_literal(queries[i]));
  }
  // The leading 'v' or 'm' tells the rows of the two SELECTs apart once they are mixed in one
  // output.
  script += "SELECT 'v', id, to_tsvector('english', t) FROM s ORDER BY id;\n";
  // Each query yields one row with a digit per sentence. The ORDER BY inside string_agg puts
  // sentence k at character k; without it the digits could come in another order than the
  // engine's.
  script +=
      "SELECT 'm', q.id, string_agg(CASE WHEN to_tsvector('english', s.t) @@ "
      "to_tsquery('english', q.t) THEN '1' ELSE '0' END, '' ORDER BY s.id) FROM q, s "
      "GROUP BY q.id ORDER BY q.id;\n";
  auto output = cluster->run_script(script);
  ASSERT_TRUE(output.has_value()) << output.error();
  std::map<int, std::string> their_vectors;
  std::map<int, std::string> their_matches;
  for (const std::string& line : lines_of(*output)) {
    // Only lines with a one-character tag and a bar are results; others are passed over. In
    // "m|17|010" the second bar is at index 4, so the id is "17" and the rest is "010".
    if (line.size() < 3 || line[1] != '|') continue;
    const std::size_t bar = line.find('|', 2);
    if (bar == std::string::npos) continue;
    const int id = std::stoi(line.substr(2, bar - 2));
    (line[0] == 'v' ? their_vectors : their_matches)[id] = line.substr(bar + 1);
  }
  // The sizes are checked first because operator[] on the maps below would quietly add an empty
  // string for a missing id.
  ASSERT_EQ(their_vectors.size(), sentences.size());
  ASSERT_EQ(their_matches.size(), queries.size());

  std::vector<Value> vectors;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    auto vector = eval_to_tsvector(TextSearchConfig::English, sentences[i], nullptr);
    ASSERT_TRUE(vector) << sentences[i] << ": " << vector.error().message();
    EXPECT_EQ(tsvector_to_text(vector->bytes(), nullptr).value(), their_vectors[i]) << sentences[i];
    // The engine's own vectors are kept for matching, so the second half tests its vectors and its
    // matcher together.
    vectors.push_back(std::move(*vector));
  }
  std::size_t matches = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    auto query = eval_to_tsquery(TextSearchConfig::English, queries[q], nullptr);
    ASSERT_TRUE(query) << queries[q] << ": " << query.error().message();
    std::string ours;
    for (const Value& vector : vectors) {
      auto matched = tsvector_matches(vector.bytes(), query->bytes(), nullptr);
      ASSERT_TRUE(matched) << queries[q] << ": " << matched.error().message();
      ours += matched->as_boolean() ? '1' : '0';
    }
    EXPECT_EQ(ours, their_matches[static_cast<int>(q)]) << queries[q];
    matches += static_cast<std::size_t>(std::count(ours.begin(), ours.end(), '1'));
  }
  // The queries are neither all empty nor all full.
  EXPECT_GT(matches, queries.size() * 10);
  // With these sizes the total must lie above 3,000 and below 150,000, so a matcher that gave the
  // same answer for all pairs would fail even if PostgreSQL agreed.
  EXPECT_LT(matches, queries.size() * sentences.size() / 2);
}

}  // namespace postgres_fts_comparison_test
}  // namespace
}  // namespace keldorn::sql
