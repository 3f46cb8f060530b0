// The page path (fresh IV, AES-256-CTR, HMAC-SHA256 tag; and tag check then decrypt)
// on one 8160-byte page body, next to the floor of the same work done with OpenSSL
// directly: a pre-keyed cipher context and a pre-keyed HMAC context reused for every
// page, no IV draw and no copies. The page path should stay within 1.2x of the floor.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "keldorn-crypto/page_cipher.h"

namespace {

using namespace keldorn::crypto;

using Body = std::array<std::uint8_t, kPageBodySize>;
using Slot = std::array<std::uint8_t, kPageSlotSize>;

// This and the page id must each fit in one byte, because RawFloor::tag places them in the low
// bytes of its prefix.
constexpr std::uint32_t kMacDomain = 1;
constexpr std::uint32_t kPageId = 7;

// Fixed body contents, so each benchmark here works on the same input; values wrap at a byte, as i
// = 2 gives 262, stored as 6.
Body page_body() {
  Body b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131);
  return b;
}

// Consecutive bytes from first: key_of(0) holds 0 to 31 and key_of(64) holds 64 to 95, so the data
// key and the MAC key differ. The page path and the floor use the same pair.
std::array<std::uint8_t, 32> key_of(std::uint8_t first) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

void BM_PageEncryptAndMac(benchmark::State& state) {
  const auto data_key = key_of(0);
  // Prepared before the loop, so the MAC key setup is not timed, matching the floor's pre-keyed
  // context.
  const PageMacState mac = prepare_page_mac(key_of(64), kMacDomain);
  const Body body = page_body();
  Slot slot{};
  for (auto _ : state) {
    if (!encrypt_page(data_key, mac, kPageId, body, slot)) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(slot.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBodySize));
}
BENCHMARK(BM_PageEncryptAndMac);

void BM_PageVerifyAndDecrypt(benchmark::State& state) {
  const auto data_key = key_of(0);
  const PageMacState mac = prepare_page_mac(key_of(64), kMacDomain);
  const Body body = page_body();
  Slot slot{};
  (void)encrypt_page(data_key, mac, kPageId, body, slot);
  Body out{};
  for (auto _ : state) {
    if (!decrypt_page(data_key, mac, kPageId, slot, out)) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBodySize));
}
BENCHMARK(BM_PageVerifyAndDecrypt);

// The floor: OpenSSL's AES-256-CTR and HMAC-SHA256 on the same buffers, keyed once.
class RawFloor {
 public:
  // Does all the key setup once: the cipher gets its key but no IV, which ctr supplies per page,
  // and the MAC gets its digest and key, which tag then reuses. The object owns the three OpenSSL
  // handles and frees them in the destructor, so it must not be copied.
  RawFloor() {
    const auto data_key = key_of(0);
    const auto mac_key = key_of(64);
    cipher_ = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(cipher_, EVP_aes_256_ctr(), nullptr, data_key.data(), nullptr);
    mac_impl_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    mac_ = EVP_MAC_CTX_new(mac_impl_);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(mac_, mac_key.data(), mac_key.size(), params);
  }
  ~RawFloor() {
    EVP_CIPHER_CTX_free(cipher_);
    EVP_MAC_CTX_free(mac_);
    EVP_MAC_free(mac_impl_);
  }

  void ctr(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out) {
    int n = 0;
    // Null cipher and key arguments keep the existing key schedule, and only the IV and counter
    // restart. CTR mode XORs a keystream, so this encrypt call also decrypts, and no padding or
    // final step is needed.
    EVP_EncryptInit_ex(cipher_, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(cipher_, out, &n, in, static_cast<int>(kPageBodySize));
  }

  void tag(const std::uint8_t* iv, const std::uint8_t* ciphertext, std::uint8_t* out) {
    // Domain and page id as two 32-bit little-endian numbers: 1 and 7 give 01 00 00 00 07 00 00
    // 00. The tag covers this prefix, then the IV, then the ciphertext, in that order.
    static constexpr std::uint8_t kPrefix[8] = {kMacDomain, 0, 0, 0, kPageId, 0, 0, 0};
    std::size_t n = 0;
    EVP_MAC_init(mac_, nullptr, 0, nullptr);  // same key, fresh message
    EVP_MAC_update(mac_, kPrefix, sizeof kPrefix);
    EVP_MAC_update(mac_, iv, kPageIvSize);
    EVP_MAC_update(mac_, ciphertext, kPageBodySize);
    // Writes 32 bytes, the full HMAC-SHA256 output, so out must have that much room.
    EVP_MAC_final(mac_, out, &n, 32);
  }

 private:
  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC* mac_impl_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
};

void BM_OpenSslFloorEncryptAndMac(benchmark::State& state) {
  RawFloor raw;
  const Body body = page_body();
  Slot slot{};
  for (auto _ : state) {
    slot[0]++;  // a different IV each time, without the cost of drawing one
    // The slot holds the IV first, then the ciphertext, then the tag at kPageTagOffset. Encryption
    // has to come before the tag, which is computed over the ciphertext.
    raw.ctr(slot.data(), body.data(), slot.data() + kPageIvSize);
    raw.tag(slot.data(), slot.data() + kPageIvSize, slot.data() + kPageTagOffset);
    benchmark::DoNotOptimize(slot.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBodySize));
}
BENCHMARK(BM_OpenSslFloorEncryptAndMac);

void BM_OpenSslFloorVerifyAndDecrypt(benchmark::State& state) {
  RawFloor raw;
  const Body body = page_body();
  Slot slot{};
  raw.ctr(slot.data(), body.data(), slot.data() + kPageIvSize);
  raw.tag(slot.data(), slot.data() + kPageIvSize, slot.data() + kPageTagOffset);
  Body out{};
  std::array<std::uint8_t, 32> tag{};
  for (auto _ : state) {
    // The tag is recomputed into a separate buffer and compared before decryption, the same order
    // as the page path. Plaintext goes to out, leaving the slot unchanged so that the next
    // iteration verifies the same bytes.
    raw.tag(slot.data(), slot.data() + kPageIvSize, tag.data());
    if (CRYPTO_memcmp(tag.data(), slot.data() + kPageTagOffset, tag.size()) != 0) {
      state.SkipWithError("tag mismatch");
    }
    raw.ctr(slot.data(), slot.data() + kPageIvSize, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBodySize));
}
BENCHMARK(BM_OpenSslFloorVerifyAndDecrypt);

}  // namespace
