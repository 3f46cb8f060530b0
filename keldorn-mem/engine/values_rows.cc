/*
 * Appends row after row to one string, with a single parameter counter running across all the
 * rows.
 */
#include "keldorn-mem/engine/values_rows.h"

#include <fmt/format.h>

namespace keldorn::mem {

std::string values_rows(std::span<const std::string_view> row, std::size_t rows) {
  std::string text;
  std::size_t parameter = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    text += r == 0 ? "(" : ", (";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) text += ", ";
      if (row[i] == "$") {
        // Two rows of {"$", "now()", "$"} give ($1, now(), $2), ($3, now(), $4).
        fmt::format_to(std::back_inserter(text), "${}", ++parameter);
      } else {
        text += row[i];
      }
    }
    text += ')';
  }
  return text;
}

}  // namespace keldorn::mem
