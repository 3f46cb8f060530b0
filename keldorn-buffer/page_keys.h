// The page key material a database reads its pages with: the 32-byte data key and the
// prepared page MAC state. Both belong to the transaction manager; this is a view of
// them that must not outlive it.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-crypto/page_cipher.h"

namespace keldorn::buffer {

struct PageKeys {
  std::span<const std::uint8_t> data_key;
  const crypto::PageMacState& mac_state;
};

}  // namespace keldorn::buffer
