// Conditions that only a broken internal invariant can reach come back as an error
// whose text ends "(internal error)", never as a stop of the process: the statement that
// met it fails and the server goes on. Validated inputs never get there.
#pragma once

#include "lorix-ann/lorix_error.h"

namespace keldorn::lorix_ann {

LorixError internal_error(const char* text);

}  // namespace keldorn::lorix_ann
