// OpenBLAS starts a pool of one thread per core while it loads, and those threads spin
// on sched_yield before they sleep, taking processor time from start-up on a busy
// machine. The program never uses the pool: the encoder runs every matrix product on
// one thread. So main stops it first, before any other thread of the program exists; a
// product asked to run on more threads would start it again.
#pragma once

namespace keldorn::mcp {

void stop_openblas_pool();

}  // namespace keldorn::mcp
