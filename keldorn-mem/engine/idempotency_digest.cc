/*
 * Packs the fields into one buffer, hashes it once and wipes it before the hex text is returned; a
 * missing key selects the plain hash instead of failing.
 */
#include "keldorn-mem/engine/idempotency_digest.h"

#include <vector>

#include "keldorn-crypto/blake3.h"
#include "keldorn-mem/engine/wipe.h"
#include "keldorn-mem/hex.h"

namespace keldorn::mem {

namespace {

static_assert(kIdempotencyKeyLabel.size() == 21);

// The length prefix keeps field boundaries in the hash: without it, kind "ab" with key "c" and
// kind "a" with key "bc" would give the same input.
void put_field(std::vector<std::uint8_t>& out, std::string_view field) {
  std::uint8_t length[8];
  for (std::size_t i = 0; i < 8; ++i)
    length[i] = static_cast<std::uint8_t>(field.size() >> (8 * i));
  out.insert(out.end(), length, length + 8);
  out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

std::string keyed_digest_hex(std::optional<std::span<const std::uint8_t, 32>> key,
                             std::span<const std::uint8_t> data) {
  if (key) return lower_hex(crypto::blake3_keyed_hash(*key, data));
  return lower_hex(crypto::blake3_hash(data));
}

std::string idempotency_key_mac(std::optional<std::span<const std::uint8_t, 32>> identity_mac_key,
                                std::string_view kind, std::string_view idempotency_key) {
  std::vector<std::uint8_t> input;
  // 24 is three 8-byte lengths. The exact size keeps the vector from reallocating, which would
  // leave an unwiped copy of the key in freed memory; another field must be added here too.
  input.reserve(24 + kIdempotencyKeyLabel.size() + kind.size() + idempotency_key.size());
  put_field(input, kIdempotencyKeyLabel);
  put_field(input, kind);
  put_field(input, idempotency_key);
  std::string digest = keyed_digest_hex(identity_mac_key, input);
  wipe_bytes(input);
  return digest;
}

}  // namespace keldorn::mem
