// One row of values in column order.
#pragma once

#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

using Row = std::vector<Value>;

}  // namespace keldorn::sql
