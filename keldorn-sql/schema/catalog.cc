/*
 * Tests a name for bytes A to Z; letters outside ASCII do not count.
 */
#include "keldorn-sql/schema/catalog.h"

#include <algorithm>

namespace keldorn::sql {

bool has_ascii_upper(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace keldorn::sql
