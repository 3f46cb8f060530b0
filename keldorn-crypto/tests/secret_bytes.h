// A secret's bytes as a plain vector, so tests can compare and print key material.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto::testing {

inline std::vector<std::uint8_t> bytes(const SecretBuffer& b) {
  return std::vector<std::uint8_t>(b.span().begin(), b.span().end());
}

}  // namespace keldorn::crypto::testing
