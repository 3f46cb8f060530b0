#include "lorix-ann/internal_error.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace keldorn::lorix_ann {

void internal_error(const char* text) {
  fmt::print(stderr, "vizidozir-ive: {} (internal error)\n", text);
  std::abort();
}

}  // namespace keldorn::lorix_ann
