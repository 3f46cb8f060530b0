#include "keldorn-sql/executor/correlated/subquery_slots.h"

#include "keldorn-sql/types/value_hash.h"

namespace keldorn::sql {

std::size_t CapturedValuesHash::operator()(const std::vector<Value>& values) const noexcept {
  ValueHasher hasher;
  hasher.write_u64(values.size());
  for (const Value& v : values) hash_value(v, hasher);
  return static_cast<std::size_t>(hasher.finish());
}

bool CapturedValuesEqual::operator()(const std::vector<Value>& a,
                                     const std::vector<Value>& b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!identical(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace keldorn::sql
