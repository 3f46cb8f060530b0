// The page cipher and sealed values.
//
// A page body (8160 bytes) is stored as an 8208-byte slot: a fresh random 16-byte IV,
// the body under AES-256-CTR (the IV is the initial 128-bit counter block) and an
// HMAC-SHA256 tag over mac_domain (u32 LE), the page id (u32 LE), the IV and the
// ciphertext. The tag binds a slot to its page and database, and it is checked, in
// constant time over all 32 bytes, before a single byte is decrypted.
//
// The tag does not bind a slot to a commit: an older image of the same page written
// back over its slot authenticates. The tree descents refuse such an image when its
// kind or keys cannot stand where it is reached (keldorn-buffer/descent_bounds.h); an
// older version of the same page whose keys stay within the same bounds remains
// undetectable by design, as the file format carries no per-page commit binding.
//
// A sealed value is nonce[16] || AES-256-CTR ciphertext || HMAC-SHA256 tag[32] over a
// caller's u64 context (LE), the nonce and the ciphertext; opening it under any other
// context, key pair or with any damaged byte fails the same way.
//
// Everything here is free of shared mutable state: any number of threads may encrypt
// and decrypt at once with one PageMacState. The page paths keep one cipher context
// and one working MAC state per thread, so a page costs no context allocation and no
// key expansion while the data key stays the same; they are freed (and cleansed) when
// the thread ends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto {

inline constexpr std::size_t kPageBodySize = 8160;
inline constexpr std::size_t kPageSlotSize = 8208;
inline constexpr std::size_t kPageIvSize = 16;
inline constexpr std::size_t kPageCiphertextOffset = kPageIvSize;
inline constexpr std::size_t kPageTagOffset = kPageCiphertextOffset + kPageBodySize;
static_assert(kPageTagOffset + kHmacSha256Size == kPageSlotSize);

inline constexpr std::size_t kSealNonceSize = 16;
inline constexpr std::size_t kSealOverhead = kSealNonceSize + kHmacSha256Size;

using PageBodyView = std::span<const std::uint8_t, kPageBodySize>;
using PageBodyOut = std::span<std::uint8_t, kPageBodySize>;
using PageSlotView = std::span<const std::uint8_t, kPageSlotSize>;
using PageSlotOut = std::span<std::uint8_t, kPageSlotSize>;
using CounterBlock = std::span<const std::uint8_t, kPageIvSize>;

// The page MAC keyed with the MAC key, with mac_domain already absorbed. Built once
// per database and never changed; every tag starts from a copy of it.
class PageMacState {
 public:
  PageMacState(std::span<const std::uint8_t> mac_key, std::uint32_t mac_domain);

  std::uint32_t mac_domain() const { return mac_domain_; }
  // A copy of the keyed state that has absorbed mac_domain.
  HmacSha256 start() const { return keyed_; }
  // The keyed state itself, to assign into a working state that already exists.
  const HmacSha256& keyed() const { return keyed_; }

 private:
  HmacSha256 keyed_;
  std::uint32_t mac_domain_;
};

PageMacState prepare_page_mac(std::span<const std::uint8_t> mac_key, std::uint32_t mac_domain);

HmacTag page_mac(const PageMacState& state, std::uint32_t page_id, CounterBlock iv,
                 std::span<const std::uint8_t, kPageBodySize> ciphertext);

// Writes the slot of `body` for `page_id`. Fails only when the random source or the
// cipher library fails (or the data key is not 32 bytes).
StorageResult<void> encrypt_page(std::span<const std::uint8_t> data_key, const PageMacState& state,
                                 std::uint32_t page_id, PageBodyView body, PageSlotOut slot);

// Authenticates the slot as page `page_id` and only then decrypts it into `body`. Any
// wrong key, page id, mac_domain or damaged byte is PageTampered(page_id), and `body`
// is then left untouched. The body's checksum is the caller's to check.
StorageResult<void> decrypt_page(std::span<const std::uint8_t> data_key, const PageMacState& state,
                                 std::uint32_t page_id, PageSlotView slot, PageBodyOut body);

// AES-256-CTR in place from `counter` (a 128-bit big-endian counter that wraps to zero);
// encrypts and decrypts alike, any length.
StorageResult<void> apply_keystream(std::span<const std::uint8_t> key, CounterBlock counter,
                                    std::span<std::uint8_t> data);

// nonce || ciphertext || tag, plaintext.size() + 48 bytes.
StorageResult<std::vector<std::uint8_t>> seal(const ContentKeys& keys, std::uint64_t context,
                                              std::span<const std::uint8_t> plaintext);

// The plaintext of a sealed value, in a wiping buffer the caller owns. Fewer than 48
// bytes, a wrong key, another context or any damaged byte is RegionSealTampered.
StorageResult<SecretBuffer> open_sealed(const ContentKeys& keys, std::uint64_t context,
                                        std::span<const std::uint8_t> sealed);

// HMAC-SHA256 of `message`, and its constant-time check over all 32 bytes.
HmacTag compute_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
bool verify_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                std::span<const std::uint8_t, kHmacSha256Size> expected);

}  // namespace keldorn::crypto
