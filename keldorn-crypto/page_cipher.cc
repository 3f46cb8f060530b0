/*
 * Encrypts pages and sealed values with AES-256 in counter mode and authenticates the ciphertext
 * with HMAC-SHA256. Writing draws a random nonce into the output, applies the keystream and then
 * computes the tag; reading checks the tag first and decrypts only when it matches. The tag also
 * covers where the data belongs: MAC domain and page id for a page, a 64-bit context for a sealed
 * value. Page calls share a cipher and a MAC state per thread, while sealed values bring their own
 * key pair and are keyed for each value.
 */
#include "keldorn-crypto/page_cipher.h"

#include <array>
#include <cstring>
#include <optional>

#include "keldorn-crypto/aes_ctr.h"
#include "keldorn-crypto/hmac_sha256_midstate.h"
#include "keldorn-crypto/random.h"
#include "keldorn-crypto/sealed_in_place.h"
#include "keldorn-crypto/secure_memory.h"

namespace keldorn::crypto {

namespace {

// Shifting gives the same bytes on every host: the 32-bit value 0x01020304 becomes 04 03 02 01.
// These bytes enter the MACs, so another order would make stored tags fail.
template <typename T>
std::array<std::uint8_t, sizeof(T)> le_bytes(T v) {
  std::array<std::uint8_t, sizeof(T)> out{};
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

StorageError page_crypto_failure(const CryptoError& e) {
  return StorageError::io(e.message());
}

// The cipher object lives only for one call, so its key schedule and any buffered
// keystream are cleansed when it goes (EVP frees them with OPENSSL_cleanse).
StorageResult<void> keystream(std::span<const std::uint8_t> key, CounterBlock counter,
                              std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  auto cipher = Aes256Ctr::create(key);
  if (!cipher) return std::unexpected(page_crypto_failure(cipher.error()));
  // Counter mode XORs a keystream, so this one call both encrypts and decrypts. The in-place
  // callers pass the same memory as `in` and `out`.
  if (auto r = cipher->apply(counter, in, out); !r) {
    return std::unexpected(page_crypto_failure(r.error()));
  }
  return {};
}

// The page paths' cipher context for this thread. It is re-created only when the key
// changes, so pages under one data key pay neither the context allocation nor the key
// expansion; a different key (another database on this thread) simply re-keys it.
class ThreadPageCipher {
 public:
  // The key copy is a plain array that would otherwise stay in memory after the thread ends.
  ~ThreadPageCipher() { secure_wipe(key_); }

  StorageResult<void> apply(std::span<const std::uint8_t> key, CounterBlock counter,
                            std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // The cipher is tested first because key_ means nothing until one exists.
    if (!cipher_ || key.size() != key_.size() || !constant_time_equal(key, key_)) {
      auto cipher = Aes256Ctr::create(key);
      if (!cipher) return std::unexpected(page_crypto_failure(cipher.error()));
      // Cipher and key change together. A failed create has already returned, leaving the old pair
      // still matching each other.
      cipher_.emplace(std::move(*cipher));
      std::memcpy(key_.data(), key.data(), key_.size());
    }
    if (auto r = cipher_->apply(counter, in, out); !r) {
      return std::unexpected(page_crypto_failure(r.error()));
    }
    return {};
  }

 private:
  std::optional<Aes256Ctr> cipher_;
  std::array<std::uint8_t, kAesKeySize> key_{};
};

StorageResult<void> page_keystream(std::span<const std::uint8_t> key, CounterBlock counter,
                                   std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  // Being per thread, the cached cipher needs no lock. Encryption and decryption share it, since
  // counter mode runs the cipher the same way for both.
  thread_local ThreadPageCipher cipher;
  return cipher.apply(key, counter, in, out);
}

// A keyed state of plain values rather than an HmacSha256: each sealed value has its
// own MAC key, and the digest contexts HmacSha256 allocates cost more than the keying.
HmacTag sealed_tag(const ContentKeys& keys, std::uint64_t context, CounterBlock nonce,
                   std::span<const std::uint8_t> ciphertext) {
  const auto context_bytes = le_bytes(context);
  // A value moved to another context, or given another nonce, fails its check. The ciphertext,
  // whose length varies, goes last, so the pieces cannot be confused with one another.
  const std::array<std::span<const std::uint8_t>, 3> pieces{context_bytes, nonce, ciphertext};
  return HmacSha256Midstate(keys.mac_key.span()).tag(pieces);
}

}  // namespace

// The key and the domain are absorbed once here, so each page's MAC starts after the domain's four
// bytes.
PageMacState::PageMacState(std::span<const std::uint8_t> mac_key, std::uint32_t mac_domain)
    : keyed_(mac_key), mac_domain_(mac_domain) {
  keyed_.update(le_bytes(mac_domain));
}

PageMacState prepare_page_mac(std::span<const std::uint8_t> mac_key, std::uint32_t mac_domain) {
  return PageMacState(mac_key, mac_domain);
}

// The MAC input is domain, page id, IV and ciphertext, in that order. The page id makes a page
// copied into another page's place fail. `state` is only copied from, so one state serves any
// number of pages.
HmacTag page_mac(const PageMacState& state, std::uint32_t page_id, CounterBlock iv,
                 std::span<const std::uint8_t, kPageBodySize> ciphertext) {
  // Assigning into a state this thread already holds copies the keyed digests without
  // allocating two fresh contexts for every page.
  thread_local std::optional<HmacSha256> working;
  // Reloading on each call also discards whatever the previous page left in the working state.
  if (working) {
    *working = state.keyed();
  } else {
    working.emplace(state.keyed());
  }
  HmacSha256& h = *working;
  h.update(le_bytes(page_id));
  h.update(iv);
  h.update(ciphertext);
  return h.finalize();
}

StorageResult<void> encrypt_page(std::span<const std::uint8_t> data_key, const PageMacState& state,
                                 std::uint32_t page_id, PageBodyView body, PageSlotOut slot) {
  auto iv = slot.first<kPageIvSize>();
  auto ciphertext = slot.subspan<kPageCiphertextOffset, kPageBodySize>();
  // Each write needs a new IV: if a counter run repeated under one data key, XORing the two
  // ciphertexts would give the XOR of the two bodies. It is drawn straight into the slot, so it
  // must be there before the keystream and the tag use it.
  if (auto r = random_bytes(iv); !r) return std::unexpected(page_crypto_failure(r.error()));
  if (auto r = page_keystream(data_key, iv, body, ciphertext); !r) return r;
  // The tag is computed over the ciphertext in the slot, so encryption has to come first. An
  // earlier failure returns with the slot partly written and no new tag.
  HmacTag tag = page_mac(state, page_id, iv, ciphertext);
  std::memcpy(slot.data() + kPageTagOffset, tag.data(), tag.size());
  return {};
}

StorageResult<void> decrypt_page(std::span<const std::uint8_t> data_key, const PageMacState& state,
                                 std::uint32_t page_id, PageSlotView slot, PageBodyOut body) {
  auto iv = slot.first<kPageIvSize>();
  auto ciphertext = slot.subspan<kPageCiphertextOffset, kPageBodySize>();
  HmacTag expected = page_mac(state, page_id, iv, ciphertext);
  // On a mismatch `body` is left untouched. A wrong MAC key, domain or page id ends here too and
  // looks the same as altered bytes.
  if (!constant_time_equal(expected, slot.subspan<kPageTagOffset, kHmacSha256Size>())) {
    return std::unexpected(StorageError::page_tampered(page_id));
  }
  return page_keystream(data_key, iv, ciphertext, body);
}

StorageResult<void> apply_keystream(std::span<const std::uint8_t> key, CounterBlock counter,
                                    std::span<std::uint8_t> data) {
  // Applying it twice with the same key and counter restores the data. Nothing is authenticated
  // here.
  return keystream(key, counter, data, data);
}

StorageResult<std::vector<std::uint8_t>> seal(const ContentKeys& keys, std::uint64_t context,
                                              std::span<const std::uint8_t> plaintext) {
  // The result is nonce, ciphertext and tag end to end, so an empty plaintext still gives
  // kSealOverhead bytes.
  std::vector<std::uint8_t> out(plaintext.size() + kSealOverhead);
  auto nonce = std::span(out).first<kSealNonceSize>();
  auto ciphertext = std::span(out).subspan(kSealNonceSize, plaintext.size());
  if (auto r = random_bytes(nonce); !r) return std::unexpected(page_crypto_failure(r.error()));
  // Encrypting straight into the output leaves no plaintext copy behind.
  if (auto r = keystream(keys.encryption_key.span(), nonce, plaintext, ciphertext); !r) {
    return std::unexpected(std::move(r.error()));
  }
  HmacTag tag = sealed_tag(keys, context, nonce, ciphertext);
  std::memcpy(out.data() + kSealNonceSize + plaintext.size(), tag.data(), tag.size());
  return out;
}

StorageResult<SecretBuffer> open_sealed(const ContentKeys& keys, std::uint64_t context,
                                        std::span<const std::uint8_t> sealed) {
  // This also guards the subtraction below. Input of exactly kSealOverhead bytes goes on and, if
  // its tag matches, opens to an empty value.
  if (sealed.size() < kSealOverhead) return std::unexpected(StorageError::region_seal_tampered());
  const std::size_t n = sealed.size() - kSealOverhead;
  auto nonce = sealed.first<kSealNonceSize>();
  auto ciphertext = sealed.subspan(kSealNonceSize, n);
  HmacTag expected = sealed_tag(keys, context, nonce, ciphertext);
  if (!constant_time_equal(expected, sealed.last(kHmacSha256Size))) {
    return std::unexpected(StorageError::region_seal_tampered());
  }
  // If the keystream fails, the buffer wipes whatever was already decrypted.
  auto plaintext = SecretBuffer::zeros(n);
  if (auto r = keystream(keys.encryption_key.span(), nonce, ciphertext, plaintext.span()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return plaintext;
}

namespace {

// The steps of seal_in_place after the checks, with `encrypt` applying the keystream.
template <typename Encrypt>
StorageResult<void> seal_where_it_lies(const ContentKeys& keys, std::uint64_t context,
                                       std::span<std::uint8_t> sealed, Encrypt&& encrypt) {
  // A buffer this short is the caller's mistake, so it is an Io error and not a tampering one.
  if (sealed.size() < kSealOverhead) {
    return std::unexpected(StorageError::io("a sealed value needs room for its nonce and tag"));
  }
  const std::size_t n = sealed.size() - kSealOverhead;
  auto nonce = sealed.first<kSealNonceSize>();
  auto text = sealed.subspan(kSealedTextOffset, n);
  // Until `encrypt` succeeds, `text` is still the caller's plaintext. Both failures from here on
  // wipe it, so the caller cannot retry from the same buffer.
  if (auto r = random_bytes(nonce); !r) {
    secure_wipe(text.data(), text.size());
    return std::unexpected(page_crypto_failure(r.error()));
  }
  if (auto r = encrypt(CounterBlock(nonce), text); !r) {
    secure_wipe(text.data(), text.size());
    return std::unexpected(std::move(r.error()));
  }
  // By now `text` holds ciphertext, which is what the opening functions authenticate.
  const HmacTag tag = sealed_tag(keys, context, nonce, text);
  std::memcpy(sealed.data() + kSealedTextOffset + n, tag.data(), tag.size());
  return {};
}

}  // namespace

StorageResult<void> seal_in_place(const ContentKeys& keys, std::uint64_t context,
                                  std::span<std::uint8_t> sealed) {
  return seal_where_it_lies(keys, context, sealed,
                            [&](CounterBlock nonce, std::span<std::uint8_t> text) {
                              return keystream(keys.encryption_key.span(), nonce, text, text);
                            });
}

// Gives the same layout as the other overload but re-keys the caller's cipher instead of creating
// one. Afterwards the cipher still holds this value's encryption key, until it is re-keyed or
// destroyed.
StorageResult<void> seal_in_place(Aes256Ctr& cipher, const ContentKeys& keys, std::uint64_t context,
                                  std::span<std::uint8_t> sealed) {
  return seal_where_it_lies(
      keys, context, sealed,
      [&](CounterBlock nonce, std::span<std::uint8_t> text) -> StorageResult<void> {
        // Each value has its own key. Without this step the text would be encrypted under the
        // previous one, and opening it would pass the tag check yet return wrong bytes.
        if (auto r = cipher.rekey(keys.encryption_key.span()); !r) {
          return std::unexpected(page_crypto_failure(r.error()));
        }
        if (auto r = cipher.apply(nonce, text, text); !r) {
          return std::unexpected(page_crypto_failure(r.error()));
        }
        return {};
      });
}

// The returned span points into `sealed`, between nonce and tag, and lives only as long as that
// buffer. The plaintext replaces the ciphertext there, so the value cannot be opened a second
// time, and wiping it is left to the caller.
StorageResult<std::span<std::uint8_t>> open_sealed_in_place(const ContentKeys& keys,
                                                            std::uint64_t context,
                                                            std::span<std::uint8_t> sealed) {
  if (sealed.size() < kSealOverhead) return std::unexpected(StorageError::region_seal_tampered());
  const std::size_t n = sealed.size() - kSealOverhead;
  auto nonce = std::span<const std::uint8_t>(sealed).first<kSealNonceSize>();
  auto text = sealed.subspan(kSealedTextOffset, n);
  const HmacTag expected = sealed_tag(keys, context, nonce, text);
  // A mismatch returns with the buffer unchanged.
  if (!constant_time_equal(expected, sealed.last(kHmacSha256Size))) {
    return std::unexpected(StorageError::region_seal_tampered());
  }
  if (auto r = keystream(keys.encryption_key.span(), nonce, text, text); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return text;
}

HmacTag compute_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  return HmacSha256::mac(key, message);
}

// The fixed-size `expected` keeps a shortened tag from being passed, and the comparison time does
// not show how many bytes matched.
bool verify_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                std::span<const std::uint8_t, kHmacSha256Size> expected) {
  return constant_time_equal(compute_mac(key, message), expected);
}

}  // namespace keldorn::crypto
