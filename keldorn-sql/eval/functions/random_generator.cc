#include "keldorn-sql/eval/functions/random_generator.h"

#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "keldorn-sql/eval/statement_context.h"
#include "platform/system.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t initial_state() {
  const auto micros = static_cast<std::uint64_t>(platform::wall_clock_micros());
  const auto thread =
      static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return mix(mix(micros) ^ (thread * kGolden));
}

}  // namespace

std::int64_t random_i64() {
  // The state lives with the statement slots, so evaluations carried to a worker
  // thread continue the sequence of the thread they came from.
  std::optional<std::uint64_t>& state = thread_random_state();
  if (!state) state = initial_state();
  *state += kGolden;
  const auto z = static_cast<std::int64_t>(mix(*state));
  if (z == std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::max();
  return z;
}

void set_random_state_for_testing(std::uint64_t state) {
  thread_random_state() = state;
}

}  // namespace keldorn::sql
