// The hash of an Integer join key: a multiply and a rotation spread keys that differ in
// their low bits across the buckets, which the identity hash of the standard library
// does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldorn::sql {

struct IntegerKeyHash {
  std::size_t operator()(std::int64_t key) const noexcept {
    const std::uint64_t m = static_cast<std::uint64_t>(key) * 0xf1357aea2e62a9c5ULL;
    return static_cast<std::size_t>((m << 26) | (m >> 38));
  }
};

}  // namespace keldorn::sql
