// The reusable buffers of one thread's INSERTs. An INSERT running inside another on the
// same thread (a trigger body) takes a fresh scratch instead of waiting for the busy one.
#pragma once

#include <cstdint>
#include <vector>

namespace keldorn::sql {

struct InsertScratch {
  std::vector<std::uint8_t> bytes;
};

inline InsertScratch new_insert_scratch() {
  return {};
}
inline InsertScratch release_insert_scratch(InsertScratch) {
  return new_insert_scratch();
}

}  // namespace keldorn::sql
