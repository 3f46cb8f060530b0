/*
 * Adds up an array's element charges; nested arrays recurse through charge_value_bytes.
 */
#include "keldorn-sql/executor/helpers/value_charge.h"

namespace keldorn::sql {

std::size_t array_heap_size(const Value& value) {
  std::size_t total = 0;
  for (const Value& element : value.as_array()) total += 32 + charge_value_bytes(element);
  return total;
}

}  // namespace keldorn::sql
