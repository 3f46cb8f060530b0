/*
 * Checks key wrapping, subkey derivation and the key-check value against published vectors and
 * against OpenSSL called directly. A parent key goes through the derive functions, and the results
 * are compared as plain byte vectors with what openssl_hkdf returns for the same label. The wrap
 * tests go from a key to its 40-byte wrapped form and back, then damage that form or change the
 * wrapping key and look at the error kind. The fixed inputs make each expected value reproducible.
 */
#include "keldorn-crypto/key_hierarchy.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <set>
#include <string>
#include <vector>

#include "keldorn-crypto/tests/secret_bytes.h"
#include "keldorn-crypto/tests/test_hex.h"

namespace keldorn::crypto {
namespace {

using testing::ascending;
using testing::from_hex;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;
using testing::bytes;

// HKDF-SHA256 by OpenSSL's own implementation, as the independent reference.
Bytes openssl_hkdf(const Bytes& ikm, std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // No salt entry is given, so HKDF falls back to a salt of 32 zero bytes, the case the test name
  // calls no salt. The digest name's length of 0 makes OpenSSL measure the string itself. The
  // casts only satisfy the constructors' non-const pointers.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  // 32 bytes is exactly one SHA-256 output, so the expand step runs once.
  Bytes out(32);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

WrappedKey as_wrapped(const Bytes& b) {
  WrappedKey w{};
  // The copy has no bounds check: b must not be longer than a WrappedKey. A shorter b leaves zeros
  // at the end.
  std::copy(b.begin(), b.end(), w.begin());
  return w;
}

TEST(WrapKey, Rfc3394VectorRoundTripsAndEveryFlippedBitFails) {
  Bytes kek = ascending(0x00, 0x1F);
  Bytes key = from_hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  auto wrapped = wrap_key(kek, key);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(to_hex(*wrapped),
            "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");

  auto unwrapped = unwrap_key(kek, *wrapped);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(bytes(*unwrapped), key);
  auto content = unwrap_content_key(kek, *wrapped);
  ASSERT_TRUE(content);
  EXPECT_EQ(bytes(*content), key);

  for (std::size_t bit = 0; bit < kWrappedKeySize * 8; ++bit) {
    WrappedKey damaged = *wrapped;
    // Bit 13, for example, is bit 5 of byte 1, so the mask is 0x20.
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = unwrap_key(kek, damaged);
    ASSERT_FALSE(r) << "bit " << bit;
    EXPECT_EQ(r.error().kind(), StorageErrorKind::KeyUnwrapFailed) << "bit " << bit;
  }
}

TEST(WrapKey, AnotherWrappingKeyFails) {
  Bytes kek = ascending(0x00, 0x1F);
  Bytes other = ascending(0x01, 0x20);
  Bytes key = ascending(0x40, 0x5F);
  auto wrapped = wrap_key(kek, key);
  ASSERT_TRUE(wrapped);
  // Both functions fit in one braced list because they share a signature; changing one of them
  // stops this loop compiling.
  for (auto unwrap : {unwrap_key, unwrap_content_key}) {
    auto r = unwrap(other, *wrapped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::KeyUnwrapFailed);
    EXPECT_EQ(r.error().message(), "key unwrap failed (AES-KW integrity check)");
  }
}

TEST(WrapKey, RefusesKeysOfOtherLengths) {
  Bytes kek = ascending(0x00, 0x1F);
  EXPECT_FALSE(wrap_key(kek, Bytes(16)));
  EXPECT_FALSE(wrap_key(Bytes(16), Bytes(32)));
  auto r = unwrap_key(Bytes(16), as_wrapped(Bytes(40)));
  ASSERT_FALSE(r);
  // A wrapping key of the wrong length must be told apart from a failed integrity check, which
  // means a wrong key or damaged data.
  EXPECT_NE(r.error().kind(), StorageErrorKind::KeyUnwrapFailed);
}

TEST(DeriveSubkey, IsHkdfSha256WithNoSalt) {
  Bytes parent = ascending(0x00, 0x1F);
  for (std::string_view label : {"", "a", "keldorn-dek-v1", "a much longer label of some bytes"}) {
    EXPECT_EQ(bytes(derive_subkey(parent, label)), openssl_hkdf(parent, label)) << label;
  }
  // A sealed atom's two content keys, derived together, are the same HKDFs.
  ContentKeys content = derive_rck_keys(parent);
  // These strings are part of the key format: changing a label in the derivation changes the key,
  // and content sealed earlier would no longer open.
  EXPECT_EQ(bytes(content.encryption_key), openssl_hkdf(parent, "keldorn-rck-enc-v1"));
  EXPECT_EQ(bytes(content.mac_key), openssl_hkdf(parent, "keldorn-rck-mac-v1"));
}

TEST(DeriveSubkey, EveryRoleGetsItsOwnKey) {
  Bytes parent = ascending(0x20, 0x3F);
  DataKeys data = derive_data_keys(parent);
  RegionKeyPair region = derive_region_wrap_key(parent);
  ContentKeys content = derive_rck_keys(parent);
  // A newly derived role belongs in this list, since only listed keys are compared with each other
  // and with the parent.
  std::vector<Bytes> keys = {bytes(data.data_key),
                             bytes(data.mac_key),
                             bytes(data.audit_key),
                             bytes(region.region_wrap_key),
                             bytes(region.region_store_mac_key),
                             bytes(derive_keyfile_mac_key(parent)),
                             bytes(derive_legacy_keyfile_mac_key(parent)),
                             bytes(derive_atom_keys(parent)),
                             bytes(derive_identity_keys(parent)),
                             bytes(content.encryption_key),
                             bytes(content.mac_key)};
  // The set merges equal keys, so two roles sharing a key would make it smaller than the list.
  std::set<Bytes> distinct(keys.begin(), keys.end());
  EXPECT_EQ(distinct.size(), keys.size());
  for (const Bytes& k : keys) {
    EXPECT_EQ(k.size(), kKeySize);
    EXPECT_NE(k, parent);
  }
  // The same parent always gives the same keys.
  EXPECT_EQ(bytes(derive_data_keys(parent).mac_key), bytes(data.mac_key));
  // The parent here is the earlier one with each byte raised by one, which must change the derived
  // key.
  EXPECT_NE(bytes(derive_data_keys(ascending(0x21, 0x40)).mac_key), bytes(data.mac_key));
}

TEST(KeyCheck, IsHmacOfTheDataKeyUnderTheMacKey) {
  Bytes mac_key = ascending(0x00, 0x1F);
  Bytes data_key = ascending(0x80, 0x9F);
  Bytes expected(32);
  unsigned int n = 0;
  HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()), data_key.data(),
       data_key.size(), expected.data(), &n);
  HmacTag check = compute_key_check(mac_key, data_key);
  EXPECT_EQ(Bytes(check.begin(), check.end()), expected);
}

}  // namespace
}  // namespace keldorn::crypto
