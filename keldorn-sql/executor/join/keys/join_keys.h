// How the keys of one join are read: the equality pairs taken from its ON condition
// (left position in the left row, right position in the right row, and whether the left
// input's column was written left of `=`), one collation byte per pair (the collation of
// the column written left of `=`), and whether the pairs are the whole ON condition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldorn::sql {

struct JoinKeyPair {
  std::size_t left = 0;
  std::size_t right = 0;
  bool left_first = true;
  bool operator==(const JoinKeyPair&) const = default;
};

struct JoinKeySpec {
  std::vector<JoinKeyPair> pairs;
  std::vector<std::uint8_t> collations;
  // True when the pairs stand for the whole ON condition (or there is none); false
  // when they only narrow the candidates and the ON condition decides.
  bool keys_only = true;
  bool operator==(const JoinKeySpec&) const = default;
};

}  // namespace keldorn::sql
