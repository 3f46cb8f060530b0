#include "keldorn-sql/executor/correlated/subquery_slots.h"

#include "keldorn-sql/types/row_key_table.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

std::size_t CapturedValuesHash::operator()(const std::vector<Value>& values) const noexcept {
  // The key tables' hash: identical values always hash alike under it, which is all a
  // cache keyed by identity needs.
  return static_cast<std::size_t>(row_key_hash(values));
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
