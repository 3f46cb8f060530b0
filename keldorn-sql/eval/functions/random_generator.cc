#include "keldorn-sql/eval/functions/random_generator.h"

#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "platform/system.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

thread_local std::optional<std::uint64_t> t_state;

std::uint64_t initial_state() {
  const auto micros = static_cast<std::uint64_t>(platform::wall_clock_micros());
  const auto thread =
      static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  return mix(mix(micros) ^ (thread * kGolden));
}

}  // namespace

std::int64_t random_i64() {
  if (!t_state) t_state = initial_state();
  *t_state += kGolden;
  const auto z = static_cast<std::int64_t>(mix(*t_state));
  if (z == std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::max();
  return z;
}

void set_random_state_for_testing(std::uint64_t state) {
  t_state = state;
}

}  // namespace keldorn::sql
