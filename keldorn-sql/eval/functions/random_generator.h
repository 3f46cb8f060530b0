// RANDOM()'s generator: one splitmix64 state per thread, seeded on the thread's first
// draw from the wall clock and the thread's identity. It serves SQL's RANDOM() only;
// keys, salts and nonces come from the platform's random source, never from here.
#pragma once

#include <cstdint>

namespace keldorn::sql {

// The next value of the calling thread's sequence; the smallest 64-bit integer is
// returned as the largest, so every result has a negation.
std::int64_t random_i64();

// Puts the calling thread's state at `state` (tests replay known sequences).
void set_random_state_for_testing(std::uint64_t state);

}  // namespace keldorn::sql
