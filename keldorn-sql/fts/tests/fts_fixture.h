// Builds stored tsvectors and tsqueries for the matching and ranking tests: a vector
// from (lexeme, position words) pairs, a query from to_tsquery syntax taken as written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tsquery_parser.h"

namespace keldorn::sql::testing {

using Bytes = std::vector<std::uint8_t>;
using Doc = std::vector<std::pair<std::string, std::vector<std::uint16_t>>>;

inline constexpr std::uint16_t kWeightA = 3 << 14;

inline Bytes tsvector_of(const Doc& doc, bool overflowed = false) {
  LexemeMap map;
  for (const auto& [lexeme, words] : doc) {
    EXPECT_TRUE(add_lexeme(map, lexeme));
    for (const std::uint16_t w : words) {
      EXPECT_TRUE(add_lexeme_position(map, lexeme, w & 0x3FFF, static_cast<std::uint8_t>(w >> 14)));
    }
  }
  map.overflowed = overflowed;
  return encode_tsvector(map, nullptr).value();
}

inline Bytes tsquery_of(std::string_view text) {
  auto tree = parse_tsquery_text(text, nullptr);
  EXPECT_TRUE(tree) << text << ": " << tree.error().message();
  return encode_tsquery(**tree).value();
}

}  // namespace keldorn::sql::testing
