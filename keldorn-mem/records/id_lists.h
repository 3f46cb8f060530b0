// Atom ids into a statement: rendered into its text as the body of an IN list (decimal,
// joined by ","), or bound as one integer array for `id = ANY($n)`, whose text is the
// same for every call. The ids are integers the engine holds, never caller text.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/types/value.h"

namespace keldorn::mem {

inline std::string join_id_list(std::span<const std::int64_t> ids) {
  return fmt::format("{}", fmt::join(ids, ","));
}

inline sql::Value id_array(std::span<const std::int64_t> ids) {
  std::vector<sql::Value> elements;
  elements.reserve(ids.size());
  for (std::int64_t id : ids) elements.push_back(sql::Value::integer(id));
  return sql::Value::array(std::move(elements));
}

}  // namespace keldorn::mem
