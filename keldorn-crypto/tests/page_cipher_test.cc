/*
 * Tests page encryption, sealed values and plain MACs by rebuilding their byte layouts with
 * OpenSSL and comparing. Pages go through a fixture that encrypts the sample body into a slot and
 * decrypts it into a marked buffer, so a refusal can be shown to write nothing. Sealed values are
 * made by the copying and the in-place functions and opened by the other form, which ties the two
 * to one layout. Both formats encrypt first and then authenticate the IV or nonce and the
 * ciphertext together with a number that is not stored in the output, a page id and MAC domain or
 * a context. Damage to the stored bytes or a change in those numbers must therefore be refused.
 */
#include "keldorn-crypto/page_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <optional>
#include <vector>

#include "keldorn-crypto/sealed_in_place.h"
#include "keldorn-crypto/tests/secret_bytes.h"
#include "keldorn-crypto/tests/test_hex.h"

namespace keldorn::crypto {
namespace {

using testing::ascending;
using testing::repeat;
using Bytes = std::vector<std::uint8_t>;
using testing::bytes;
using Body = std::array<std::uint8_t, kPageBodySize>;
using Slot = std::array<std::uint8_t, kPageSlotSize>;

// The values start 7, 138, 13 and repeat after 256 bytes, because 131 is odd. Neighbouring 16-byte
// blocks differ, so swapped or repeated blocks would show up in a comparison.
Body sample_body() {
  Body b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

Bytes openssl_hmac(const Bytes& key, const Bytes& message) {
  Bytes out(32);
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
       out.data(), &n);
  return out;
}

// Reference AES-256-CTR. The key must be 32 bytes and the iv 16, since OpenSSL reads them through
// bare pointers. CTR is a stream mode without padding, so one update yields the full output and no
// final call is needed.
Bytes openssl_ctr(const Bytes& key, std::span<const std::uint8_t> iv,
                  std::span<const std::uint8_t> in) {
  Bytes out(in.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Writes the low N bytes of v, least significant first: le<4>(7) is 07 00 00 00. Higher bytes of v
// are dropped, so N must be wide enough for the value.
template <std::size_t N>
Bytes le(std::uint64_t v) {
  Bytes out(N);
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Holds fixed keys and one prepared MAC state for all page tests. Members are initialised in the
// order they are declared, so mac_key has to stay above state, which is built from it.
class PageCipherTest : public ::testing::Test {
 protected:
  const Bytes data_key = ascending(0x00, 0x1F);
  const Bytes mac_key = ascending(0x40, 0x5F);
  const PageMacState state = prepare_page_mac(mac_key, 1);
  const Body body = sample_body();

  Slot encrypt(std::uint32_t page_id) {
    // The IV is chosen inside encrypt_page, so calling this twice with one page id gives different
    // slots.
    Slot slot{};
    auto r = encrypt_page(data_key, state, page_id, body, slot);
    EXPECT_TRUE(r);
    return slot;
  }

  // Decrypts into a sentinel-filled body; returns the error, if any, and checks that a
  // refused slot leaves the body untouched.
  std::optional<StorageError> decrypt(const Slot& slot, std::uint32_t page_id,
                                      const PageMacState& mac, Body* out = nullptr) {
    Body plain;
    plain.fill(0xAA);
    auto r = decrypt_page(data_key, mac, page_id, slot, plain);
    if (!r) {
      // The body is compared on the failure path itself, so each test that expects a refusal also
      // checks that no plaintext was released.
      EXPECT_EQ(plain, [] {
        Body b;
        b.fill(0xAA);
        return b;
      }());
      return r.error();
    }
    if (out != nullptr) *out = plain;
    return std::nullopt;
  }
};

TEST_F(PageCipherTest, SlotRoundTripsAndHasTheDocumentedLayout) {
  Slot slot = encrypt(7);
  Body plain{};
  ASSERT_FALSE(decrypt(slot, 7, state, &plain));
  EXPECT_EQ(plain, body);

  auto iv = std::span<const std::uint8_t>(slot).first(16);
  auto ciphertext = std::span<const std::uint8_t>(slot).subspan(16, kPageBodySize);
  EXPECT_EQ(Bytes(ciphertext.begin(), ciphertext.end()), openssl_ctr(data_key, iv, body));
  // The MAC input is the domain (1), the page id (7), the IV and the ciphertext: 4 + 4 + 16 + 8160
  // = 8184 bytes. The domain and page id are not in the slot, so the reader has to supply them.
  Bytes tag_input = concat({le<4>(1), le<4>(7), iv, ciphertext});
  ASSERT_EQ(tag_input.size(), 8184u);
  EXPECT_EQ(Bytes(slot.begin() + kPageTagOffset, slot.end()), openssl_hmac(mac_key, tag_input));
  // Calling page_mac directly on the slot's parts must give the stored tag, which lets a later
  // test build a slot by hand.
  HmacTag tag =
      page_mac(state, 7, CounterBlock(slot.data(), 16),
               std::span<const std::uint8_t, kPageBodySize>(slot.data() + 16, kPageBodySize));
  EXPECT_EQ(Bytes(tag.begin(), tag.end()), openssl_hmac(mac_key, tag_input));
}

TEST_F(PageCipherTest, SlotReadAsAnotherPageIsTampered) {
  Slot slot = encrypt(7);
  auto e = decrypt(slot, 8, state);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), StorageErrorKind::PageTampered);
  // The error names the page that was asked for, 8, and not page 7 under which the slot was
  // written.
  EXPECT_EQ(e->page().value, 8u);
  EXPECT_EQ(e->message(), "page page:8 failed MAC verification: data has been tampered with");
}

TEST_F(PageCipherTest, AnyFlippedBitIsTampered) {
  const Slot slot = encrypt(7);
  // Every bit of the IV and the tag, and one bit of every ciphertext byte.
  for (std::size_t byte = 0; byte < kPageSlotSize; ++byte) {
    const bool every_bit = byte < kPageIvSize || byte >= kPageTagOffset;
    for (unsigned bit = 0; bit < 8; ++bit) {
      // Ciphertext bytes get one flip each, at a position that moves with the offset: byte 16 has
      // bit 0 flipped, byte 17 bit 1. This keeps the number of page decryptions down while still
      // touching each byte.
      if (!every_bit && bit != byte % 8) continue;
      Slot damaged = slot;
      damaged[byte] ^= static_cast<std::uint8_t>(1u << bit);
      auto e = decrypt(damaged, 7, state);
      ASSERT_TRUE(e) << "byte " << byte << " bit " << bit;
      ASSERT_EQ(e->kind(), StorageErrorKind::PageTampered);
      ASSERT_EQ(e->page().value, 7u);
    }
  }
}

TEST_F(PageCipherTest, AnotherMacDomainOrMacKeyIsTampered) {
  Slot slot = encrypt(7);
  // Only the domain number changes here, with the MAC key kept, so the refusal shows that the
  // domain enters the tag.
  auto other_domain = decrypt(slot, 7, prepare_page_mac(mac_key, 2));
  ASSERT_TRUE(other_domain);
  EXPECT_EQ(other_domain->kind(), StorageErrorKind::PageTampered);
  // The data key is the same and only the MAC key differs. The slot could be decrypted correctly,
  // yet it must be refused.
  auto other_key = decrypt(slot, 7, prepare_page_mac(ascending(0x41, 0x60), 1));
  ASSERT_TRUE(other_key);
  EXPECT_EQ(other_key->kind(), StorageErrorKind::PageTampered);
  EXPECT_EQ(state.mac_domain(), 1u);
}

TEST_F(PageCipherTest, TwoEncryptionsOfOneBodyDifferAndBothDecrypt) {
  Slot a = encrypt(7);
  Slot b = encrypt(7);
  // Reusing an IV under one data key would repeat the CTR keystream, and the XOR of two
  // ciphertexts would then reveal the XOR of their bodies.
  EXPECT_FALSE(std::equal(a.begin(), a.begin() + 16, b.begin()));  // fresh IVs
  EXPECT_NE(a, b);
  Body pa{}, pb{};
  ASSERT_FALSE(decrypt(a, 7, state, &pa));
  ASSERT_FALSE(decrypt(b, 7, state, &pb));
  EXPECT_EQ(pa, body);
  EXPECT_EQ(pb, body);
}

TEST_F(PageCipherTest, AllOnesIvWrapsTheFullCounterAndRoundTrips) {
  const Bytes ones = repeat(0xFF, 16);
  const Bytes zeros = repeat(0x00, 16);
  CounterBlock iv(ones.data(), 16);

  // The second block's counter is 2^128 mod 2^128 = 0.
  Bytes stream(32, 0);
  ASSERT_TRUE(apply_keystream(data_key, iv, stream));
  Bytes zero_block(16, 0);
  ASSERT_TRUE(apply_keystream(data_key, CounterBlock(zeros.data(), 16), zero_block));
  EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), zero_block);

  // encrypt_page picks its own IV, so a slot with this one is put together by hand: IV,
  // ciphertext, then the tag over the ciphertext. Computing the tag before the encryption would
  // give a slot that decrypt refuses.
  Slot slot{};
  std::copy(ones.begin(), ones.end(), slot.begin());
  Bytes ciphertext(body.begin(), body.end());
  ASSERT_TRUE(apply_keystream(data_key, iv, ciphertext));
  std::copy(ciphertext.begin(), ciphertext.end(), slot.begin() + 16);
  HmacTag tag = page_mac(
      state, 7, iv, std::span<const std::uint8_t, kPageBodySize>(ciphertext.data(), kPageBodySize));
  std::copy(tag.begin(), tag.end(), slot.begin() + kPageTagOffset);
  Body plain{};
  ASSERT_FALSE(decrypt(slot, 7, state, &plain));
  EXPECT_EQ(plain, body);
}

TEST(ApplyKeystream, IsItsOwnInverseForAnyLength) {
  const Bytes key = ascending(0x00, 0x1F);
  const Bytes iv = ascending(0xF0, 0xFF);
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    // ascending includes both ends, so 0 to n - 1 gives n bytes. For n = 0 it still gives one
    // byte, which the resize removes, and the conditional avoids the unsigned wrap of 0 - 1.
    Bytes data = ascending(0, static_cast<std::uint8_t>(n == 0 ? 0 : n - 1));
    data.resize(n);
    const Bytes original = data;
    ASSERT_TRUE(apply_keystream(key, CounterBlock(iv.data(), 16), data));
    EXPECT_EQ(data, openssl_ctr(key, iv, original));
    // Applying the same key and counter again XORs the same keystream a second time and cancels
    // it.
    ASSERT_TRUE(apply_keystream(key, CounterBlock(iv.data(), 16), data));
    EXPECT_EQ(data, original);
  }
}

// Shares one pair of content keys and one context among the sealing tests. The context's eight
// bytes all differ, so a wrong byte order in the MAC input cannot go unnoticed.
class SealTest : public ::testing::Test {
 protected:
  ContentKeys keys = derive_rck_keys(ascending(0x00, 0x1F));
  static constexpr std::uint64_t kContext = 0x0102030405060708;

  StorageErrorKind open_failure(std::span<const std::uint8_t> sealed,
                                std::uint64_t context = kContext) {
    auto r = open_sealed(keys, context, sealed);
    EXPECT_FALSE(r);
    // Interrupted stands for an unexpected success. The tests compare the result with
    // RegionSealTampered, so they fail here without reading an error that does not exist.
    return r ? StorageErrorKind::Interrupted : r.error().kind();
  }
};

TEST_F(SealTest, RoundTripsEveryLengthWithTheDocumentedLayout) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    SCOPED_TRACE(n);
    Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 7);
    auto sealed = seal(keys, kContext, plaintext);
    ASSERT_TRUE(sealed);
    // The overhead is a 16-byte nonce in front and a 32-byte tag behind, so an empty plaintext
    // still seals to 48 bytes.
    ASSERT_EQ(sealed->size(), n + 48);
    auto nonce = std::span<const std::uint8_t>(*sealed).first(16);
    auto ciphertext = std::span<const std::uint8_t>(*sealed).subspan(16, n);
    EXPECT_EQ(Bytes(ciphertext.begin(), ciphertext.end()),
              openssl_ctr(bytes(keys.encryption_key), nonce, plaintext));
    // The tag covers the context as eight little-endian bytes, then the nonce, then the
    // ciphertext. The context itself is not stored, so the opener must know it.
    EXPECT_EQ(Bytes(sealed->end() - 32, sealed->end()),
              openssl_hmac(bytes(keys.mac_key), concat({le<8>(kContext), nonce, ciphertext})));
    auto opened = open_sealed(keys, kContext, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes(*opened), plaintext);
  }
  auto a = seal(keys, kContext, Bytes(8, 1));
  auto b = seal(keys, kContext, Bytes(8, 1));
  EXPECT_NE(*a, *b);
}

TEST_F(SealTest, RefusesShortInputOtherContextOtherKeysAndDamage) {
  // 47 bytes is one less than nonce and tag together. Such input must be refused by length before
  // any offset is worked out from its size.
  EXPECT_EQ(open_failure(Bytes(47, 0)), StorageErrorKind::RegionSealTampered);
  EXPECT_EQ(open_failure(Bytes{}), StorageErrorKind::RegionSealTampered);
  auto sealed = seal(keys, kContext, Bytes(20, 9));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open_failure(*sealed, kContext + 1), StorageErrorKind::RegionSealTampered);
  // Dropping the last byte moves the place where the tag is expected, so both the tag and the text
  // it covers are read wrongly.
  EXPECT_EQ(open_failure(std::span(*sealed).first(sealed->size() - 1)),
            StorageErrorKind::RegionSealTampered);

  ContentKeys other = derive_rck_keys(ascending(0x01, 0x20));
  auto r = open_sealed(other, kContext, *sealed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "region content failed authentication (wrong key or erased region)");

  // One bit in each of the 20 + 48 = 68 bytes is flipped, covering nonce, ciphertext and tag.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    Bytes damaged = *sealed;
    damaged[i] ^= 0x10;
    ASSERT_EQ(open_failure(damaged), StorageErrorKind::RegionSealTampered) << "byte " << i;
  }
}

TEST_F(SealTest, InPlaceFormsAgreeWithTheCopyingOnes) {
  for (std::size_t n : {0u, 1u, 17u, 1000u}) {
    SCOPED_TRACE(n);
    Bytes plaintext(n);
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 11 + 3);
    Bytes buffer(n + kSealOverhead, 0xAA);
    // The caller puts the plaintext at kSealedTextOffset and leaves room around it. The 0xAA
    // filling shows that the nonce and tag areas need no preparation.
    std::copy(plaintext.begin(), plaintext.end(), buffer.begin() + kSealedTextOffset);
    ASSERT_TRUE(seal_in_place(keys, kContext, buffer));
    auto opened = open_sealed(keys, kContext, buffer);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes(*opened), plaintext);

    auto sealed = seal(keys, kContext, plaintext);
    ASSERT_TRUE(sealed);
    auto text = open_sealed_in_place(keys, kContext, *sealed);
    ASSERT_TRUE(text);
    // The returned span points into the sealed buffer, so it is usable only as long as that buffer
    // lives and is not reallocated.
    EXPECT_EQ(text->data(), sealed->data() + kSealedTextOffset);
    EXPECT_EQ(Bytes(text->begin(), text->end()), plaintext);
  }
  Bytes short_buffer(kSealOverhead - 1);
  EXPECT_FALSE(seal_in_place(keys, kContext, short_buffer));
}

// Values sealed one after another through one cipher context, each under keys of its
// own, each open under their own keys only, as values sealed with a context each.
TEST_F(SealTest, InPlaceThroughASharedCipherSealsEachValueUnderItsOwnKeys) {
  // The cipher starts with a key that belongs to none of the values. If sealing failed to load
  // each value's own key, open_sealed would return the wrong text below.
  auto cipher = Aes256Ctr::create(ascending(0x40, 0x5F));
  ASSERT_TRUE(cipher);
  std::vector<ContentKeys> all_keys;
  std::vector<Bytes> values;
  std::vector<Bytes> sealed;
  for (std::uint8_t i = 0; i < 4; ++i) {
    all_keys.push_back(derive_rck_keys(ascending(i, static_cast<std::uint8_t>(i + 0x1F))));
    // The lengths are 17, 317, 617 and 917 bytes, none a multiple of 16, so leftover keystream
    // from one value would disturb the next.
    values.push_back(Bytes(17u + 300u * i, static_cast<std::uint8_t>(0xC0 + i)));
    Bytes buffer(values.back().size() + kSealOverhead);
    std::copy(values.back().begin(), values.back().end(), buffer.begin() + kSealedTextOffset);
    ASSERT_TRUE(seal_in_place(*cipher, all_keys.back(), kContext + i, buffer));
    sealed.push_back(std::move(buffer));
  }
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    auto opened = open_sealed(all_keys[i], kContext + i, sealed[i]);
    ASSERT_TRUE(opened);
    EXPECT_EQ(bytes(*opened), values[i]);
    // Each value is tried with its neighbour's keys, the last one wrapping round to the first,
    // while its context stays correct, so only the keys can cause the refusal.
    const std::size_t other = (i + 1) % sealed.size();
    auto refused = open_sealed(all_keys[other], kContext + i, sealed[i]);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StorageErrorKind::RegionSealTampered);
  }
  Bytes short_buffer(kSealOverhead - 1);
  EXPECT_FALSE(seal_in_place(*cipher, keys, kContext, short_buffer));
}

TEST_F(SealTest, InPlaceOpenRefusesWhatOpenSealedRefusesAndLeavesTheBytes) {
  Bytes short_input(47, 0);
  auto refused = open_sealed_in_place(keys, kContext, short_input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), StorageErrorKind::RegionSealTampered);
  auto sealed = seal(keys, kContext, Bytes(40, 5));
  ASSERT_TRUE(sealed);
  Bytes copy = *sealed;
  auto other_context = open_sealed_in_place(keys, kContext + 1, copy);
  ASSERT_FALSE(other_context);
  EXPECT_EQ(other_context.error().kind(), StorageErrorKind::RegionSealTampered);
  // An unchanged buffer means the tag is checked before anything is decrypted. Decrypting first
  // would leave altered bytes behind after a refusal.
  EXPECT_EQ(copy, *sealed);
  // One position in each part: byte 0 is in the nonce, byte 16 is the first of the ciphertext and
  // the last byte is in the tag.
  for (std::size_t i : {std::size_t{0}, std::size_t{16}, sealed->size() - 1}) {
    Bytes damaged = *sealed;
    damaged[i] ^= 0x01;
    const Bytes before = damaged;
    auto r = open_sealed_in_place(keys, kContext, damaged);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error().kind(), StorageErrorKind::RegionSealTampered);
    EXPECT_EQ(damaged, before);
  }
}

TEST(Mac, ComputeIsHmacAndVerifyCatchesAnyDifferingByte) {
  const Bytes key = ascending(0x00, 0x1F);
  const Bytes message = ascending(0x00, 0x3B);  // the 60-byte slot record size
  HmacTag tag = compute_mac(key, message);
  EXPECT_EQ(Bytes(tag.begin(), tag.end()), openssl_hmac(key, message));
  EXPECT_TRUE(verify_mac(key, message, tag));
  // Each tag byte is altered in turn, so a comparison that stopped short of all 32 bytes would be
  // caught.
  for (std::size_t i = 0; i < tag.size(); ++i) {
    HmacTag other = tag;
    other[i] ^= 0x80;
    EXPECT_FALSE(verify_mac(key, message, other)) << "byte " << i;
  }
  Bytes changed = message;
  changed[27] ^= 1;
  EXPECT_FALSE(verify_mac(key, changed, tag));
}

}  // namespace
}  // namespace keldorn::crypto
