/*
 * Tests the basic building blocks, namely AES-CTR, key wrap, hashes and MACs, key derivation,
 * constant-time comparison and the secret buffer, largely through tables of inputs with known
 * results. Where the code has more than one route to a result, such as a re-keyed context beside a
 * fresh one or a batch wrap beside single wraps, the routes are compared with each other. Objects
 * meant for reuse are used again after a copy, a refusal or another key, because state left behind
 * by one call would spoil the next. Length errors are checked separately from integrity failures.
 */
#include <argon2.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "keldorn-crypto/aes_ctr.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/hmac_sha256_midstate.h"
#include "keldorn-crypto/kdf.h"
#include "keldorn-crypto/key_wrap.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-crypto/tests/test_hex.h"
#include "keldorn-crypto/xxh64.h"

namespace keldorn::crypto {
namespace {

using testing::ascending;
using testing::from_hex;
using testing::repeat;
using testing::text;
using testing::to_hex;
using Bytes = std::vector<std::uint8_t>;

TEST(AesCtr, Sp800_38aVectorAndFullCounterWrap) {
  auto key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  auto iv = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  auto cipher = Aes256Ctr::create(key);
  ASSERT_TRUE(cipher);
  Bytes out(plain.size());
  ASSERT_TRUE(cipher->apply(std::span<const std::uint8_t, 16>(iv.data(), 16), plain, out));
  EXPECT_EQ(to_hex(out),
            "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
            "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
  // Decryption is the same operation, in place.
  ASSERT_TRUE(cipher->apply(std::span<const std::uint8_t, 16>(iv.data(), 16), out, out));
  EXPECT_EQ(out, plain);

  // The whole 16-byte IV is one counter: after FF..FF comes 00..00.
  Bytes zeros(32), wrapped(32), first(16);
  std::array<std::uint8_t, 16> all_ff, all_zero{};
  all_ff.fill(0xFF);
  // With zero input the output is the bare keystream. Its second block comes from the counter
  // after FF..FF, so it must equal the first block for a zero counter.
  ASSERT_TRUE(cipher->apply(all_ff, zeros, wrapped));
  ASSERT_TRUE(cipher->apply(all_zero, std::span(zeros).first(16), first));
  EXPECT_EQ(Bytes(wrapped.begin() + 16, wrapped.end()), first);

  // A 16-byte key would be valid for AES-128, but this type accepts 32 bytes only.
  EXPECT_FALSE(Aes256Ctr::create(repeat(0, 16)));
  // The input has 32 bytes and the output 16; a size mismatch is refused instead of writing past
  // the end.
  EXPECT_FALSE(cipher->apply(all_zero, zeros, std::span(first)));
}

// A context re-keyed in turn to several keys gives, under each, the keystream of a
// context made for that key alone; a key of the wrong length leaves it as it was.
TEST(AesCtr, RekeyedContextMatchesAFreshOneUnderEachKey) {
  auto iv = from_hex("000102030405060708090a0b0c0d0e0f");
  const std::span<const std::uint8_t, 16> counter(iv.data(), 16);
  const Bytes plain(100, 0x5A);
  auto shared = Aes256Ctr::create(repeat(0x11, 32));
  ASSERT_TRUE(shared);
  // The first key returns after another one was used, which would show anything kept from the key
  // in between. Both contexts also start from the same counter, so a position carried over from
  // the last apply would show too.
  for (std::uint8_t seed : {0x22, 0x33, 0x22}) {
    SCOPED_TRACE(seed);
    const Bytes key = repeat(seed, 32);
    ASSERT_TRUE(shared->rekey(key));
    auto fresh = Aes256Ctr::create(key);
    ASSERT_TRUE(fresh);
    Bytes by_shared(plain.size()), by_fresh(plain.size());
    ASSERT_TRUE(shared->apply(counter, plain, by_shared));
    ASSERT_TRUE(fresh->apply(counter, plain, by_fresh));
    EXPECT_EQ(by_shared, by_fresh);
  }
  auto refused = shared->rekey(repeat(0x44, 16));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CryptoErrorKind::InvalidLength);
  // The refused 16-byte key must not have touched the context, so it should still match the last
  // accepted key, the one filled with 0x22.
  auto last = Aes256Ctr::create(repeat(0x22, 32));
  Bytes by_shared(plain.size()), by_last(plain.size());
  ASSERT_TRUE(shared->apply(counter, plain, by_shared));
  ASSERT_TRUE(last->apply(counter, plain, by_last));
  EXPECT_EQ(by_shared, by_last);
}

TEST(KeyWrap, Rfc3394With256BitKek) {
  // Keys of 16, 24 and 32 bytes wrap to 24, 32 and 40: the wrapped form is one 8-byte integrity
  // block longer than the key.
  struct Case {
    const char* key;
    const char* wrapped;
  };
  const Case cases[] = {
      {"00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
      {"00112233445566778899AABBCCDDEEFF0001020304050607",
       "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
      {"00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  auto kek = ascending(0x00, 0x1F);
  for (const Case& c : cases) {
    auto key = from_hex(c.key);
    auto wrapped = aes256_wrap_key(kek, key);
    ASSERT_TRUE(wrapped) << c.key;
    EXPECT_EQ(*wrapped, from_hex(c.wrapped)) << c.key;
    auto unwrapped = aes256_unwrap_key(kek, *wrapped);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(Bytes(unwrapped->span().begin(), unwrapped->span().end()), key);

    // Every flipped bit of the wrapped form fails the integrity check.
    for (std::size_t bit = 0; bit < wrapped->size() * 8; ++bit) {
      Bytes tampered = *wrapped;
      tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      auto r = aes256_unwrap_key(kek, tampered);
      ASSERT_FALSE(r) << "bit " << bit;
      EXPECT_EQ(r.error().kind(), CryptoErrorKind::KeyUnwrapFailed);
    }
  }
  // A wrong wrapping key of the right length can only be noticed by the integrity check, so the
  // kind is KeyUnwrapFailed and not InvalidLength.
  auto wrong_kek = aes256_unwrap_key(repeat(7, 32), from_hex(cases[0].wrapped));
  ASSERT_FALSE(wrong_kek);
  EXPECT_EQ(wrong_kek.error().kind(), CryptoErrorKind::KeyUnwrapFailed);
  // Key wrap works on 8-byte blocks, so 20 and 12 bytes are refused by length alone. In the last
  // of these checks the key is fine and the 16-byte wrapping key is at fault.
  EXPECT_EQ(aes256_unwrap_key(kek, repeat(0, 20)).error().kind(), CryptoErrorKind::InvalidLength);
  EXPECT_EQ(aes256_wrap_key(kek, repeat(0, 12)).error().kind(), CryptoErrorKind::InvalidLength);
  EXPECT_EQ(aes256_wrap_key(repeat(0, 16), repeat(0, 16)).error().kind(),
            CryptoErrorKind::InvalidLength);

  // A wrapper set up once gives every case's wrapped form in turn, and refuses as the
  // one-off wrap does.
  auto wrapper = Aes256KeyWrapper::create(kek);
  ASSERT_TRUE(wrapper);
  for (const Case& c : cases) EXPECT_EQ(*wrapper->wrap(from_hex(c.key)), from_hex(c.wrapped));
  EXPECT_EQ(wrapper->wrap(repeat(0, 12)).error().kind(), CryptoErrorKind::InvalidLength);
  // Wrapping again after the refused 12-byte key shows that a refusal leaves the wrapper usable.
  EXPECT_EQ(*wrapper->wrap(from_hex(cases[0].key)), from_hex(cases[0].wrapped));
  EXPECT_EQ(Aes256KeyWrapper::create(repeat(0, 16)).error().kind(), CryptoErrorKind::InvalidLength);
}

// Keys wrapped together come out, each in its place, as each wrapped alone, for runs of
// one key and of many and for several key lengths; a run that does not divide into
// whole keys of a wrappable length, or an output of the wrong size, is refused.
TEST(KeyWrap, KeysWrappedTogetherMatchEachWrappedAlone) {
  auto wrapper = Aes256KeyWrapper::create(ascending(0x00, 0x1F));
  ASSERT_TRUE(wrapper);
  for (std::size_t key_size : {std::size_t{16}, std::size_t{32}, std::size_t{40}}) {
    // A run of no keys succeeds and writes nothing. The other counts cover a single key, a few,
    // and a longer run of odd length.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{33}}) {
      SCOPED_TRACE(fmt::format("{} keys of {} bytes", count, key_size));
      Bytes keys(count * key_size);
      // Neighbouring keys in the run differ, so a result written to the wrong neighbour's place
      // would not match.
      for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::uint8_t>(i * 37 + 1);
      // Each key takes key_size + 8 bytes of output, so three 32-byte keys need 120. The 0xEE
      // filling makes bytes that were left unwritten visible.
      Bytes together(count * (key_size + 8), 0xEE);
      ASSERT_TRUE(wrapper->wrap_each(keys, key_size, together));
      Bytes alone;
      for (std::size_t k = 0; k < count; ++k) {
        auto wrapped = wrapper->wrap(std::span(keys).subspan(k * key_size, key_size));
        ASSERT_TRUE(wrapped);
        alone.insert(alone.end(), wrapped->begin(), wrapped->end());
      }
      EXPECT_EQ(together, alone);
    }
  }
  struct Case {
    const char* name;
    std::size_t keys;
    std::size_t key_size;
    std::size_t out;
  };
  // Each row aims at one rule. Two 12-byte keys get the 2 * 20 = 40 bytes they would need, so only
  // the key length is wrong. 40 bytes do not divide into 32-byte keys. Two 32-byte keys need 80
  // bytes and get 79, while one needs 40 and gets 48.
  const Case refused[] = {
      {"key of 12 bytes", 24, 12, 40},    {"key of 0 bytes", 0, 0, 0},
      {"run not whole keys", 40, 32, 48}, {"output too short", 64, 32, 79},
      {"output too long", 32, 32, 48},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Bytes keys(c.keys, 1);
    Bytes out(c.out, 0);
    auto r = wrapper->wrap_each(keys, c.key_size, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CryptoErrorKind::InvalidLength);
  }
}

// Wrapping runs its own steps over single AES blocks; unwrapping is OpenSSL's wrap mode.
// Long keys take the step counter past one byte, where each of its bytes enters.
TEST(KeyWrap, EveryKeyLengthOpensUnderTheWrapModeOfOpenSsl) {
  // The step counter ends at six times the number of 8-byte blocks. 256 bytes make 32 blocks and
  // end at 192, which fits one byte; 344 bytes make 43 blocks and end at 258, just past it; 4096
  // bytes end at 3072.
  const std::size_t lengths[] = {16, 24, 40, 256, 344, 2048, 4096};
  for (std::size_t length : lengths) {
    Bytes kek(32);
    Bytes key(length);
    for (std::size_t i = 0; i < kek.size(); ++i) kek[i] = static_cast<std::uint8_t>(i * 29 + 3);
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 131 + length);
    auto wrapped = aes256_wrap_key(kek, key);
    ASSERT_TRUE(wrapped) << length;
    ASSERT_EQ(wrapped->size(), length + 8);
    auto unwrapped = aes256_unwrap_key(kek, *wrapped);
    ASSERT_TRUE(unwrapped) << length;
    EXPECT_EQ(Bytes(unwrapped->span().begin(), unwrapped->span().end()), key) << length;
  }
}

// An unwrapper set up once runs its own steps over single AES blocks; what it gives back
// and what it refuses is checked against OpenSSL's wrap mode, key length by key length.
TEST(KeyWrap, UnwrapperOpensWhatTheWrapModeOpensAndRefusesTheSame) {
  const std::size_t lengths[] = {16, 24, 32, 40, 344, 2048, 4096};
  Bytes kek(32);
  for (std::size_t i = 0; i < kek.size(); ++i) kek[i] = static_cast<std::uint8_t>(i * 17 + 5);
  auto unwrapper = Aes256KeyUnwrapper::create(kek);
  ASSERT_TRUE(unwrapper);
  // This unwrapper has a valid but different key, so it gets as far as the integrity check and
  // fails there.
  auto other = Aes256KeyUnwrapper::create(repeat(7, 32));
  ASSERT_TRUE(other);
  for (std::size_t length : lengths) {
    Bytes key(length);
    for (std::size_t i = 0; i < length; ++i) key[i] = static_cast<std::uint8_t>(i * 37 + length);
    auto wrapped = aes256_wrap_key(kek, key);
    ASSERT_TRUE(wrapped) << length;
    auto opened = unwrapper->unwrap(*wrapped);
    ASSERT_TRUE(opened) << length;
    EXPECT_EQ(Bytes(opened->span().begin(), opened->span().end()), key) << length;
    EXPECT_EQ(other->unwrap(*wrapped).error().kind(), CryptoErrorKind::KeyUnwrapFailed) << length;
    // A flipped bit in the integrity block, the first key block and the last one.
    for (std::size_t bit : {std::size_t{0}, std::size_t{63}, std::size_t{64}, length * 8 + 63}) {
      Bytes tampered = *wrapped;
      tampered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      auto r = unwrapper->unwrap(tampered);
      ASSERT_FALSE(r) << length << " bit " << bit;
      EXPECT_EQ(r.error().kind(), CryptoErrorKind::KeyUnwrapFailed);
      // The one-off function must refuse the same bytes, which keeps the two unwrap routes in
      // agreement on failures as well as on successes.
      EXPECT_FALSE(aes256_unwrap_key(kek, tampered)) << length << " bit " << bit;
    }
  }
  // The RFC 3394 vector of a 256-bit key under a 256-bit key-encryption key.
  auto rfc = Aes256KeyUnwrapper::create(ascending(0x00, 0x1F));
  ASSERT_TRUE(rfc);
  auto opened = rfc->unwrap(
      from_hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->span().begin(), opened->span().end()),
            from_hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F"));
  // 0 and 16 bytes are too short, since the smallest wrapped key is 24; 20 is no multiple of 8.
  // 4112 would hold a 4104-byte key, one block more than the longest key tested above.
  for (std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{20}, std::size_t{4112}}) {
    EXPECT_EQ(unwrapper->unwrap(Bytes(size)).error().kind(), CryptoErrorKind::InvalidLength)
        << size;
  }
  EXPECT_EQ(Aes256KeyUnwrapper::create(repeat(0, 16)).error().kind(),
            CryptoErrorKind::InvalidLength);
}

TEST(HmacSha256, Rfc4231) {
  struct Case {
    Bytes key;
    Bytes data;
    const char* tag;
  };
  // The 131-byte keys are longer than the 64-byte block of SHA-256, so HMAC hashes them first. The
  // shorter ones are padded with zeros instead.
  const Case cases[] = {
      {repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {ascending(0x01, 0x19), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. "
            "The key "
            "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(HmacSha256::mac(c.key, c.data)), c.tag);
    // Incremental over a copied keyed state, in uneven pieces.
    const HmacSha256 keyed(c.key);
    HmacSha256 h = keyed;
    std::span<const std::uint8_t> d(c.data);
    // Pieces of three bytes do not line up with the hash blocks. An 8-byte message arrives as 3, 3
    // and 2; the minimum keeps the last subspan inside the data.
    for (std::size_t at = 0; at < d.size(); at += 3)
      h.update(d.subspan(at, std::min<std::size_t>(3, d.size() - at)));
    EXPECT_EQ(to_hex(h.finalize()), c.tag);
    HmacSha256 again = keyed;
    again.update(c.data);
    EXPECT_EQ(to_hex(again.finalize()), c.tag) << "the keyed state must survive a copy's use";
    const HmacSha256Midstate midstate(c.key);
    EXPECT_EQ(to_hex(midstate.tag(c.data)), c.tag);
    // The same tag is asked for twice from one object, since a midstate is meant to be keyed once
    // and then used for many messages.
    EXPECT_EQ(to_hex(midstate.tag(c.data)), c.tag)
        << "a tag must leave the keyed states as they were";
  }
  // Test case 5: truncated output.
  EXPECT_EQ(to_hex(HmacSha256::mac(repeat(0x0c, 20), text("Test With Truncation"))).substr(0, 32),
            "a3b6167473100ee06e0c796c2955552b");
}

// Keys shorter than, equal to and longer than the 64-byte block; messages on either side
// of the lengths where the inner hash needs a second and a third block.
TEST(HmacSha256Midstate, AgreesWithHmacSha256AcrossBlockEdges) {
  // Both ends count, so this is 132 bytes, one more than the longest key taken from it, and the
  // last value, 147, still fits a byte.
  const Bytes key_bytes = ascending(0x10, 0x10 + 131);
  for (std::size_t key_length : {0, 1, 32, 63, 64, 65, 131}) {
    const std::span<const std::uint8_t> key(key_bytes.data(), key_length);
    const HmacSha256Midstate midstate(key);
    const HmacSha256Midstate copied = midstate;
    // SHA-256 padding takes at least 9 bytes. After the key block, 55 message bytes still fit one
    // block (55 + 9 = 64) while 56 spill into the next; 119 and 120 do the same one block later.
    for (std::size_t length : {0, 1, 28, 55, 56, 60, 63, 64, 65, 119, 120, 1000}) {
      const Bytes data = repeat(static_cast<std::uint8_t>(length), length);
      EXPECT_EQ(to_hex(midstate.tag(data)), to_hex(HmacSha256::mac(key, data)))
          << key_length << "-byte key, " << length << "-byte message";
      EXPECT_EQ(copied.tag(data), midstate.tag(data));
      // Cut into pieces (one empty) anywhere, the message gives the same tag.
      const std::span<const std::uint8_t> all(data);
      // A 1000-byte message is cut into 333, 0 and 667 bytes. For lengths 0 and 1 the cut is 0, so
      // the first piece is empty as well.
      const std::size_t cut = length / 3;
      const std::array<std::span<const std::uint8_t>, 3> pieces{all.first(cut), all.subspan(cut, 0),
                                                                all.subspan(cut)};
      EXPECT_EQ(midstate.tag(pieces), midstate.tag(data)) << length << "-byte message in pieces";
    }
  }
}

TEST(Sha256, KnownDigestsAndCopies) {
  EXPECT_EQ(to_hex(Sha256::hash({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(Sha256::hash(text("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 prefix;
  prefix.update(text("ab"));
  // The copy is taken halfway through the message. It is finished first, and then the original
  // goes on to the same digest, which shows that the two share no state.
  Sha256 copy = prefix;
  copy.update(text("c"));
  EXPECT_EQ(to_hex(copy.finalize()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  prefix.update(text("c"));
  EXPECT_EQ(to_hex(prefix.finalize()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hkdf, Rfc5869Sha256Cases) {
  struct Case {
    Bytes ikm, salt, info;
    std::size_t length;
    const char* prk;
    const char* okm;
  };
  const Case cases[] = {
      {repeat(0x0b, 22), ascending(0x00, 0x0c), ascending(0xf0, 0xf9), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {ascending(0x00, 0x4f), ascending(0x60, 0xaf), ascending(0xb0, 0xff), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "90e09da32"
       "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {repeat(0x0b, 22),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Extract is checked on its own and then the whole derivation, so a failure tells which of the
  // two steps is wrong. The third case has an empty salt and empty info.
  for (const Case& c : cases) {
    auto prk = hkdf_sha256_extract(c.salt, c.ikm);
    EXPECT_EQ(to_hex(prk.span()), c.prk);
    auto okm = hkdf_sha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(okm);
    EXPECT_EQ(to_hex(okm->span()), c.okm);
  }
  // HKDF numbers its output blocks with a single byte starting at 1, so 255 blocks of 32 bytes,
  // 8160 in all, is the most it can give. One byte more is refused and the limit itself is
  // accepted.
  EXPECT_FALSE(hkdf_sha256_expand(repeat(1, 32), {}, 255 * 32 + 1));
  EXPECT_TRUE(hkdf_sha256_expand(repeat(1, 32), {}, 255 * 32));
}

TEST(Pbkdf2, HmacSha256KnownAnswers) {
  struct Case {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* dk;
  };
  // The last case asks for 40 bytes, more than one 32-byte SHA-256 output, so a second block is
  // computed and cut to 8 bytes.
  const Case cases[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const Case& c : cases) {
    auto dk = pbkdf2_hmac_sha256(text(c.password), text(c.salt), c.iterations, c.length);
    ASSERT_TRUE(dk);
    EXPECT_EQ(to_hex(dk->span()), c.dk) << c.password << " " << c.iterations;
  }
  // Zero iterations would derive nothing from the password, so the call must fail instead of
  // returning a key.
  EXPECT_FALSE(pbkdf2_hmac_sha256(text("p"), text("s"), 0, 32));
}

TEST(Argon2id, Rfc9106Vector) {
  // The two trailing arguments are the optional secret and the associated data, which the later
  // calls leave out. 32 KiB over four lanes is the smallest memory Argon2 allows, 8 KiB for each
  // lane.
  auto tag = argon2id(repeat(0x01, 32), repeat(0x02, 16),
                      Argon2Params{.time_cost = 3, .memory_kib = 32, .lanes = 4}, 32,
                      repeat(0x03, 8), repeat(0x04, 12));
  ASSERT_TRUE(tag) << tag.error().message();
  EXPECT_EQ(to_hex(tag->span()),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
  auto bad = argon2id(text("p"), text("short"),
                      Argon2Params{.time_cost = 1, .memory_kib = 8, .lanes = 1}, 32);
  ASSERT_FALSE(bad) << "a salt under 8 bytes is refused by the algorithm";
  EXPECT_EQ(bad.error().kind(), CryptoErrorKind::Argon2Failed);
}

// The tag libargon2 computes in memory it allocates itself.
std::string library_argon2id(std::span<const std::uint8_t> password,
                             std::span<const std::uint8_t> salt, const Argon2Params& params) {
  // The tag length is itself an input to Argon2, so this must stay at the 32 bytes that the test
  // asks argon2id for; a longer tag cut short would not match.
  Bytes out(32);
  EXPECT_EQ(argon2id_hash_raw(params.time_cost, params.memory_kib, params.lanes, password.data(),
                              password.size(), salt.data(), salt.size(), out.data(), out.size()),
            ARGON2_OK);
  return to_hex(out);
}

// The blocks come from the program's own mapping; the tags are those of libargon2's
// own allocation, and of an independent implementation where one is known.
TEST(Argon2id, OwnBlockMemoryGivesTheLibraryTags) {
  struct Case {
    Argon2Params params;
    Bytes password;
    Bytes salt;
    const char* known;  // empty when only the library's tag is compared
  };
  // Argon2 rounds the memory down to a multiple of four blocks for each lane. 2044 is kept as it
  // is, while 5122 with four lanes becomes 5120, or 5 MiB, which is two and a half huge pages of 2
  // MiB.
  const Case cases[] = {
      // The lightest preset, as a database key derivation runs it (libsodium's tag).
      {{.time_cost = 2, .memory_kib = 19456, .lanes = 1},
       text("benchmark passphrase"),
       ascending(0, 15),
       "37b19efa93b25831dc40187f2106541d581cb1a5a9b8efcabd085190607e1ecf"},
      // The smallest memory and an empty password (libsodium's tag).
      {{.time_cost = 1, .memory_kib = 8, .lanes = 1},
       {},
       ascending(0, 15),
       "31ed41e2d73f27fdfe4eb4bec651341e58ba43477051c6fe4adad735d82ee08a"},
      // Just under and just over a huge page of blocks (2049 rounds down to 2048), and
      // four lanes whose memory is no whole number of huge pages.
      {{.time_cost = 1, .memory_kib = 2044, .lanes = 1}, text("p"), repeat(0x02, 16), ""},
      {{.time_cost = 1, .memory_kib = 2049, .lanes = 1}, text("p"), repeat(0x02, 16), ""},
      {{.time_cost = 3, .memory_kib = 5122, .lanes = 4}, text("passphrase"), repeat(0x07, 32), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.memory_kib);
    auto tag = argon2id(c.password, c.salt, c.params, 32);
    ASSERT_TRUE(tag) << tag.error().message();
    EXPECT_EQ(to_hex(tag->span()), library_argon2id(c.password, c.salt, c.params));
    // Reading the first character is enough to tell an empty string, so known must point to a
    // string and cannot be null.
    if (*c.known != '\0') {
      EXPECT_EQ(to_hex(tag->span()), c.known);
    }
  }
}

TEST(Xxh64, KnownValues) {
  struct Case {
    const char* input;
    std::uint64_t seed;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0, 0xEF46DB3751D8E999ull},
      {"", 2654435761ull, 0xAC75FDA2929B17EFull},
      {"abc", 0, 0x44BC2CF5AD770999ull},
  };
  // The seed goes into the hash: the empty input has a different value under each of its two
  // seeds.
  for (const Case& c : cases)
    EXPECT_EQ(xxh64(text(c.input), c.seed), c.hash) << c.input << " " << c.seed;
  EXPECT_NE(xxh64(text("abc"), 0), xxh64(text("abc"), 1));
}

TEST(ConstantTimeEqual, LengthsAndBytes) {
  struct Case {
    Bytes a, b;
    bool equal;
  };
  // The unequal pairs differ in the last byte, in the first byte, or only in length, in both
  // directions. A comparison that looked just at the common prefix would wrongly accept the length
  // cases.
  const Case cases[] = {
      {{}, {}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {1, 2, 4}, false},
      {{1, 2, 3}, {1, 2}, false},
      {{1, 2}, {1, 2, 3}, false},
      {{}, {0}, false},
      {{9, 2, 3}, {1, 2, 3}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal);
}

TEST(SecretBuffer, FixedCapacityAndWipe) {
  SecretBuffer b(8);
  EXPECT_TRUE(b.append(text("abcd")));
  // Four bytes are held and five more would make nine, past the capacity of 8. The append takes
  // none of them, so the view still shows the first four.
  EXPECT_FALSE(b.append(text("efghi"))) << "growing past the capacity is refused";
  EXPECT_EQ(b.view(), "abcd");
  // This raw pointer is kept so that the bytes can be inspected later, after the buffer's own view
  // no longer covers them.
  const std::uint8_t* storage = b.data();
  EXPECT_TRUE(b.append(text("efgh")));
  EXPECT_EQ(b.data(), storage) << "the storage never moves";
  EXPECT_EQ(b.view(), "abcdefgh");
  EXPECT_TRUE(b.resize(2));
  // Index 2 is past the new size but still inside the 8-byte storage, so the old byte can be read
  // and must be gone.
  EXPECT_EQ(storage[2], 0) << "shrinking wipes the dropped bytes";
  SecretBuffer copy = b.clone();
  b.clear();
  EXPECT_TRUE(b.empty());
  // Clearing wipes the bytes but keeps the storage, which is why the pointer may still be read
  // here. The clone was made before and must keep its own contents.
  EXPECT_EQ(storage[0], 0);
  EXPECT_EQ(copy.view(), "ab");
  SecretBuffer moved = std::move(copy);
  EXPECT_EQ(moved.view(), "ab");
  // A move empties its source, so the secret does not stay reachable through two objects.
  EXPECT_TRUE(copy.empty());
  // The capacity of 8 went along with the clone and the move, so a size of 9 is still refused.
  EXPECT_FALSE(moved.resize(9));
}

}  // namespace
}  // namespace keldorn::crypto
