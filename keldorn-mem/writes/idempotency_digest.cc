/*
 * digest_key_of picks the key a caller passes to idempotency_key_mac, which packs its fields into
 * a DigestInput and hashes them through keyed_digest_hex.
 */
#include "keldorn-mem/writes/idempotency_digest.h"

#include "keldorn-base/hex.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn::mem {

static_assert(kIdempotencyKeyLabel.size() == 21);

DigestInput::~DigestInput() {
  // Runs before heap_ is released, so the wipe still reaches a heap buffer.
  crypto::secure_wipe(data_, capacity_);
}

DigestHex keyed_digest_hex(std::optional<std::span<const std::uint8_t, 32>> key,
                           std::span<const std::uint8_t> data) {
  const auto digest = key ? crypto::blake3_keyed_hash(*key, data) : crypto::blake3_hash(data);
  static_assert(2 * digest.size() == DigestHex::kSize);
  DigestHex hex;
  base::write_hex(digest, base::HexCase::Lower, hex.data());
  return hex;
}

DigestHex idempotency_key_mac(std::optional<std::span<const std::uint8_t, 32>> identity_mac_key,
                              std::string_view kind, std::string_view idempotency_key) {
  // The 24 is three u64 length words, one per field: a 4-byte kind and 10-byte key give 24 + 21 +
  // 4 + 10 = 59 bytes.
  DigestInput input(24 + kIdempotencyKeyLabel.size() + kind.size() + idempotency_key.size());
  input.field(kIdempotencyKeyLabel);
  input.field(kind);
  input.field(idempotency_key);
  return keyed_digest_hex(identity_mac_key, input.bytes());
}

std::optional<std::span<const std::uint8_t, 32>> digest_key_of(const RegionEntry& region) {
  if (region.region_keys == nullptr) return std::nullopt;
  // The span borrows the key bytes, so region_keys must outlive its use.
  return std::span<const std::uint8_t, 32>(region.region_keys->identity_mac_key.span().data(), 32);
}

}  // namespace keldorn::mem
