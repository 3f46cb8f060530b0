// The parser's round-trip corpus as statements, one a line, for the front-end
// benchmarks: every non-empty line that is not a comment.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/source_root.h"

inline std::vector<std::string> sql_corpus_lines() {
  std::vector<std::string> lines;
  auto dir = keldorn::test_support::source_root() / "keldorn-sql" / "parser" / "tests" / "corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && !line.starts_with("--")) lines.push_back(line);
    }
  }
  return lines;
}
