/*
 * Builds an InvalidInput error, so only the text's suffix marks it internal.
 */
#include "lorix-ann/internal_error.h"

#include <fmt/format.h>

namespace keldorn::lorix_ann {

LorixError internal_error(const char* text) {
  return LorixError::invalid_input(fmt::format("{} (internal error)", text));
}

}  // namespace keldorn::lorix_ann
