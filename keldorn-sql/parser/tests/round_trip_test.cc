#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "keldorn-sql/parser/tests/test_support.h"
#include "testing/source_root.h"

namespace keldorn::sql::parser {
namespace {

std::filesystem::path corpus_dir() {
  return test_support::source_root() / "keldorn-sql/parser/tests/corpus";
}

class Corpus : public ::testing::TestWithParam<std::string> {};

// Every corpus statement parses, and its rendering parses back to the same tree and
// renders to the same text again.
TEST_P(Corpus, RoundTrips) {
  std::vector<std::string> lines = testing::read_corpus_lines((corpus_dir() / GetParam()).string());
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(testing::round_trip_failure(line), "") << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus,
                         ::testing::Values("queries.sql", "dml.sql", "ddl.sql", "misc.sql",
                                           "expressions.sql", "foreign_forms.sql"));

TEST(Corpus, HoldsAtLeastFiveHundredStatements) {
  std::size_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
    total += testing::read_corpus_lines(entry.path().string()).size();
  }
  EXPECT_GE(total, 500u);
}

}  // namespace
}  // namespace keldorn::sql::parser
