// Atom ids written into statement text: decimal, joined by ", ", the body of an IN list.
// The ids are integers the engine holds, never caller text.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <span>
#include <string>

namespace keldorn::mem {

inline std::string spaced_id_list(std::span<const std::int64_t> ids) {
  return fmt::format("{}", fmt::join(ids, ", "));
}

}  // namespace keldorn::mem
