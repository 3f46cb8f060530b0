// Counts global operator new calls on this thread, so tests can check that a code path
// allocates nothing.
#pragma once

#include <cstddef>

namespace keldorn::sql::testing {

std::size_t allocations_on_this_thread();

}  // namespace keldorn::sql::testing
