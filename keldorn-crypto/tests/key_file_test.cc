/*
 * Builds key files, changes bytes in them and opens them again, to pin the 172-byte layout, the
 * order of the checks and the error that each kind of damage gives. Opening runs from the
 * passphrase and salt to a key that unwraps the root key, and from the root key to the five
 * database keys. The fixtures build their files once per suite, because derivation is the slow
 * part, and the tests change copies of the image. A changed copy that should open needs a new MAC
 * from remac, since the MAC covers bytes 0 to 139.
 */
#include "keldorn-crypto/key_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-crypto/tests/secret_bytes.h"
#include "keldorn-crypto/tests/test_hex.h"
#include "platform/system.h"

namespace keldorn::crypto {
namespace {

using testing::text;
using Bytes = std::vector<std::uint8_t>;
using testing::bytes;

// The eight bytes all differ, so a wrong byte order shows in the layout test: the file holds 88
// first and 11 last.
constexpr std::uint64_t kFileId = 0x1122334455667788;
const Bytes kPassphrase = text("correct horse battery staple");
// The cheapest Argon2id the bounds allow, so that every case derives in microseconds.
const KdfParams kCheapArgon2 = KdfParams::argon2id(8, 1, 1);

// Writes the least significant byte first, so 17 becomes 11 00 00 00 in hex. The MAC is left as it
// was, which the tests use to see whether a check comes before it.
void put_u32(KeyFileImage& image, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const KeyFileImage& image, std::size_t offset) {
  std::uint32_t v = 0;
  // The cast comes before the shift so that a top byte of 0x80 or more moves up by 24 bits in
  // unsigned arithmetic.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(image[offset + i]) << (8 * i);
  return v;
}

// EXPECT rather than ASSERT lets the comparison go on after a mismatch, so a failure shows which
// of the five keys differ and not just the first one.
void expect_same_keys(const DatabaseKeys& a, const DatabaseKeys& b) {
  EXPECT_EQ(bytes(a.data_key), bytes(b.data_key));
  EXPECT_EQ(bytes(a.mac_key), bytes(b.mac_key));
  EXPECT_EQ(bytes(a.audit_key), bytes(b.audit_key));
  EXPECT_EQ(bytes(a.region_wrap_key), bytes(b.region_wrap_key));
  EXPECT_EQ(bytes(a.region_store_mac_key), bytes(b.region_store_mac_key));
}

// Replaces the MAC of `image` with a valid one under `key`, as a writer holding that
// key would.
void remac(KeyFileImage& image, std::span<const std::uint8_t> key) {
  // Changes to the image must be made before this point. The MAC is computed over the prefix as
  // decoded here, so a later change to those bytes makes it invalid again.
  KeyFile f = KeyFile::decode(image);
  f.mac = key_file_mac(key, f.prefix());
  image = f.image();
}

// Shares one unlocked key file among its tests. The suite owns it through a raw pointer, from
// SetUpTestSuite until TearDownTestSuite deletes it, so a test must not change it in place: later
// tests compare against the same file and keys.
class KeyFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_key_file(kPassphrase, kFileId, kCheapArgon2);
    ASSERT_TRUE(built) << built.error().message();
    built_ = new UnlockedKeyFile(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }

  // Returned by value, so a test can damage its image without touching the shared file.
  static KeyFileImage image() { return built_->file.image(); }
  static const DatabaseKeys& keys() { return built_->keys; }
  // The MAC key is derived from mac_key, which itself comes from the root key. It fits files with
  // flags 1 or 3; a file with flags 0 takes its MAC key from the passphrase instead.
  static SecretBuffer key_file_mac_key() { return derive_keyfile_mac_key(keys().mac_key.span()); }

  static UnlockedKeyFile* built_;
};
UnlockedKeyFile* KeyFileTest::built_ = nullptr;

TEST_F(KeyFileTest, NewFileHasTheDocumentedLayout) {
  KeyFileImage img = image();
  // Fatal on a mismatch, because the checks below read fixed offsets up to the end of the MAC at
  // byte 171.
  ASSERT_EQ(img.size(), 172u);
  // magic, version 1, the file id, all little-endian.
  EXPECT_EQ(testing::to_hex(std::span(img).first(16)), "5359454b010000008877665544332211");
  EXPECT_EQ(get_u32(img, 32), 8u);  // memory KiB
  EXPECT_EQ(get_u32(img, 36), 1u);  // time cost
  EXPECT_EQ(get_u32(img, 40), 1u);  // lanes
  EXPECT_EQ(img[44], 0);            // cipher id
  EXPECT_EQ(img[45], 0);            // Argon2id
  EXPECT_EQ(img[46], 3);            // flags 3
  EXPECT_EQ(img[47], 0);
  EXPECT_EQ(get_u32(img, 88), 1u);  // mac_domain
  // Covers the reserved key slot at 92 to 131, the reserved word at 132, the reserved byte at 136
  // and the padding at 137 to 139.
  for (std::size_t i = 92; i < 140; ++i) EXPECT_EQ(img[i], 0) << "byte " << i;

  // The MAC covers bytes 0..139 under the key-file MAC key.
  SecretBuffer mac_key = key_file_mac_key();
  Bytes expected(32);
  unsigned int n = 0;
  // Calls OpenSSL's HMAC directly instead of key_file_mac, so the expected value does not depend
  // on the function that wrote the MAC.
  HMAC(EVP_sha256(), mac_key.data(), static_cast<int>(mac_key.size()), img.data(), 140,
       expected.data(), &n);
  EXPECT_EQ(Bytes(img.begin() + 140, img.end()), expected);

  // The wrapped root key opens under the passphrase's key and is the keys' parent.
  KeyFile f = KeyFile::decode(img);
  // The cost must repeat kCheapArgon2 exactly (8 KiB, 1 pass, 1 lane), since another cost gives
  // another key and the unwrap below would fail.
  auto kek = derive_master_argon2(kPassphrase, f.salt, 8, 1, 1);
  ASSERT_TRUE(kek);
  auto root = unwrap_key(kek->span(), f.wrapped_root_key);
  ASSERT_TRUE(root);
  // Two derivations from the same root key supply the five keys: three from derive_data_keys and
  // two from derive_region_wrap_key. Rebuilding them here ties the keys returned by build_key_file
  // to the root key stored in the file.
  DataKeys data = derive_data_keys(root->span());
  RegionKeyPair region = derive_region_wrap_key(root->span());
  expect_same_keys(
      keys(),
      DatabaseKeys{std::move(data.data_key), std::move(data.mac_key), std::move(data.audit_key),
                   std::move(region.region_wrap_key), std::move(region.region_store_mac_key)});
}

// Passphrase, file id and cost are the same in both builds, so a difference must come from values
// chosen anew for each file. The root key is compared through data_key, which is derived from it:
// different data keys mean different root keys.
TEST_F(KeyFileTest, TwoNewFilesShareNeitherSaltNorRootKey) {
  auto other = build_key_file(kPassphrase, kFileId, kCheapArgon2);
  ASSERT_TRUE(other);
  EXPECT_NE(other->file.salt, built_->file.salt);
  EXPECT_NE(bytes(other->keys.data_key), bytes(keys().data_key));
}

TEST_F(KeyFileTest, OpensWithItsPassphraseAndGivesTheSameKeys) {
  KeyFileImage img = image();
  auto opened = parse_key_file(img, kPassphrase, kFileId);
  ASSERT_TRUE(opened) << opened.error().message();
  expect_same_keys(opened->keys, keys());
  // Encoding the parsed file again must give the same bytes, so no field is lost or normalised on
  // the way through.
  EXPECT_EQ(opened->file.image(), img);
  EXPECT_TRUE(opened->file.requires_authenticated_slots());
  EXPECT_EQ(opened->file.mac_domain, 1u);
  // Takes the other entry point, where the caller has already derived the key from the passphrase
  // and passes it in.
  EXPECT_TRUE(unwrap_root_key(
      opened->file, derive_master_argon2(kPassphrase, opened->file.salt, 8, 1, 1).value().span()));
}

// One change to a good image and the error it must give. The defaults are the right file id and
// passphrase, so a case names them only when they are what is wrong. An empty message means that
// just the kind is compared.
struct TamperCase {
  const char* name;
  std::function<void(KeyFileImage&)> change;
  StorageErrorKind kind;
  // The full display text when it matters.
  std::string message = {};
  std::uint64_t expected_file_id = kFileId;
  Bytes passphrase = kPassphrase;
};

// The cases pin this order: magic, version, cipher, then KDF, flags and padding, file id, cost
// bounds, derivation, unwrapping the root key, and last the MAC. Moving a check changes the kind
// reported for images with more than one fault.
TEST_F(KeyFileTest, EveryTamperingIsReportedAsItsKindInTheOrderOfTheChecks) {
  auto flip = [](std::size_t offset) {
    // XOR changes the byte whatever it held. That matters for the salt, the wrapped root key and
    // the MAC, whose values differ from run to run, so a fixed value could happen to equal the old
    // one.
    return [offset](KeyFileImage& img) { img[offset] ^= 0x01; };
  };
  auto set_u32 = [](std::size_t offset, std::uint32_t v) {
    return [offset, v](KeyFileImage& img) { put_u32(img, offset, v); };
  };
  auto set_byte = [](std::size_t offset, std::uint8_t v) {
    return [offset, v](KeyFileImage& img) { img[offset] = v; };
  };
  auto nothing = [](KeyFileImage&) {};
  using K = StorageErrorKind;
  // The shift by 20 turns bytes into MiB for the expected message. In that case 0xFFFFFFFF KiB on
  // one lane is rounded down to a multiple of 4, 4294967292 KiB, which is 4194303 whole MiB.
  std::uint64_t physical_mib = platform::physical_memory_bytes().value() >> 20;

  // These images keep their old MAC. A changed salt still gives BadPassphrase, because the root
  // key has to be unwrapped before its MAC key exists. Switching byte 45 to PBKDF2 makes the word
  // at 32, which held 8 KiB of memory, count as 8 iterations, hence the message about 600000.
  const std::vector<TamperCase> cases = {
      {"magic", flip(0), K::InvalidKeyFileMagic, "invalid key file magic"},
      {"magic before version",
       [](KeyFileImage& img) {
         // Both fields are wrong here, and the reported kind shows that the magic is looked at
         // before the version.
         img[0] ^= 1;
         img[4] = 2;
       },
       K::InvalidKeyFileMagic},
      {"version 2", set_u32(4, 2), K::UnsupportedVersion, "unsupported format version: 2"},
      {"version before file id", set_u32(4, 2), K::UnsupportedVersion, "", kFileId + 1},
      {"cipher 2", set_byte(44, 2), K::UnsupportedCipher, "unsupported cipher: 2"},
      {"cipher before kdf",
       [](KeyFileImage& img) {
         img[44] = 2;
         img[45] = 2;
       },
       K::UnsupportedCipher},
      {"kdf 2", set_byte(45, 2), K::UnsupportedKdf, "unsupported KDF algorithm: 2"},
      {"flags 2", set_byte(46, 2), K::KeyFileIntegrity,
       "key file integrity check failed (HMAC mismatch)"},
      {"flags 4", set_byte(46, 4), K::KeyFileIntegrity},
      {"flags high byte", set_byte(47, 1), K::KeyFileIntegrity},
      {"flags 3 to 1 without a new MAC", set_byte(46, 1), K::KeyFileIntegrity},
      {"reserved byte 2", set_byte(136, 2), K::KeyFileIntegrity},
      {"reserved byte 1 without a new MAC", set_byte(136, 1), K::KeyFileIntegrity},
      {"padding 137", set_byte(137, 1), K::KeyFileIntegrity},
      {"padding 138", set_byte(138, 1), K::KeyFileIntegrity},
      {"padding 139", set_byte(139, 0x80), K::KeyFileIntegrity},
      {"integrity before file id", set_byte(137, 1), K::KeyFileIntegrity, "", kFileId + 1},
      {"foreign file id", nothing, K::KeyFileMismatch,
       "key file does not match data file (file_id mismatch)", kFileId + 1},
      {"file id byte", flip(8), K::KeyFileMismatch},
      {"argon2 time cost 17 before any MAC", set_u32(36, 17), K::Io,
       "I/O error: Argon2 time cost too high: 17 (maximum 16)"},
      {"argon2 lanes too many", set_u32(40, 16777216), K::Io,
       "I/O error: Argon2 parallelism too high: 16777216 (maximum 16777215)"},
      {"argon2 memory under 8 per lane",
       [](KeyFileImage& img) {
         // Four lanes need 4 * 8 = 32 KiB, so 31 is the largest memory cost that is still too
         // small.
         put_u32(img, 32, 31);
         put_u32(img, 40, 4);
       },
       K::Io, "I/O error: memory cost is too small"},
      {"argon2 time cost 0", set_u32(36, 0), K::Io, "I/O error: time cost is too small"},
      {"argon2 lanes 0", set_u32(40, 0), K::Io, "I/O error: not enough threads"},
      {"argon2 memory beyond the machine", set_u32(32, 0xFFFFFFFF), K::Io,
       fmt::format("I/O error: Argon2 memory cost of 4194303 MiB exceeds this machine's {} MiB "
                   "of physical memory",
                   physical_mib)},
      {"kdf switched to PBKDF2", set_byte(45, 1), K::Io,
       "I/O error: PBKDF2 iterations too low: 8 (minimum 600000)"},
      {"salt", flip(16), K::BadPassphrase, "incorrect passphrase or wrong key file"},
      {"last salt byte", flip(31), K::BadPassphrase},
      {"wrapped root key first byte", flip(48), K::BadPassphrase},
      {"wrapped root key last byte", flip(87), K::BadPassphrase},
      {"wrong passphrase", nothing, K::BadPassphrase, "", kFileId, text("wrong horse")},
      {"empty passphrase", nothing, K::BadPassphrase, "", kFileId, Bytes{}},
      {"mac_domain", flip(88), K::KeyFileIntegrity},
      {"reserved key slot", flip(92), K::KeyFileIntegrity},
      {"reserved key slot end", flip(131), K::KeyFileIntegrity},
      {"reserved word", flip(132), K::KeyFileIntegrity},
      {"cipher 1 without a new MAC", set_byte(44, 1), K::KeyFileIntegrity},
      {"mac first byte", flip(140), K::KeyFileIntegrity},
      {"mac last byte", flip(171), K::KeyFileIntegrity},
  };
  for (const TamperCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case, so changes do not add up.
    KeyFileImage img = image();
    c.change(img);
    auto r = parse_key_file(img, c.passphrase, c.expected_file_id);
    // Fatal, because the lines below read the error, which exists only on failure.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

// These values differ from what build_key_file writes but are still allowed. The tampering test
// refuses the same three changes under the old MAC, so together the two tests show that it is the
// MAC that decides.
TEST_F(KeyFileTest, AcceptedVariantsOpenWhenTheirMacIsValid) {
  struct Variant {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  };
  for (const Variant& v : {Variant{"flags 1", 46, 1}, Variant{"cipher 1", 44, 1},
                           Variant{"reserved byte 1", 136, 1}}) {
    SCOPED_TRACE(v.name);
    KeyFileImage img = image();
    img[v.offset] = v.value;
    // Must follow the change, since the changed byte is among those the MAC covers.
    remac(img, key_file_mac_key().span());
    auto opened = parse_key_file(img, kPassphrase, kFileId);
    ASSERT_TRUE(opened) << opened.error().message();
    // The changed byte is not an input to the derivation or the unwrap, so the keys stay the same.
    expect_same_keys(opened->keys, keys());
    EXPECT_EQ(opened->file.image(), img);
  }
}

// Flags 0 marks the legacy form, whose MAC key comes straight from the key derived from the
// passphrase. The MAC can then be checked before the unwrap, so a wrong passphrase gives
// KeyFileIntegrity here and BadPassphrase in the newer form.
TEST_F(KeyFileTest, LegacyFileIsCheckedByAMacFromThePassphrase) {
  KeyFileImage img = image();
  img[46] = 0;
  KeyFile f = KeyFile::decode(img);
  auto kek = derive_master_argon2(kPassphrase, f.salt, 8, 1, 1);
  ASSERT_TRUE(kek);
  // The flags byte is already 0 at this point, so the new MAC covers the legacy marking too.
  remac(img, derive_legacy_keyfile_mac_key(kek->span()).span());

  auto opened = parse_key_file(img, kPassphrase, kFileId);
  ASSERT_TRUE(opened) << opened.error().message();
  expect_same_keys(opened->keys, keys());
  EXPECT_FALSE(opened->file.requires_authenticated_slots());

  // A wrong passphrase fails the MAC, before the unwrap.
  auto wrong = parse_key_file(img, text("wrong horse"), kFileId);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), StorageErrorKind::KeyFileIntegrity);

  // The v1 MAC is no longer valid for it, and a legacy MAC does not pass as v1.
  KeyFileImage v1_mac = image();
  v1_mac[46] = 0;
  auto r = parse_key_file(v1_mac, kPassphrase, kFileId);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::KeyFileIntegrity);
  // The image still carries its legacy MAC. With flags 1 the passphrase unwraps the root key as
  // before, so the refusal comes from the MAC, as the kind shows.
  img[46] = 1;
  r = parse_key_file(img, kPassphrase, kFileId);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StorageErrorKind::KeyFileIntegrity);
}

TEST_F(KeyFileTest, UnwrapRootKeyChecksBothForms) {
  KeyFile f = built_->file;
  auto kek = derive_master_argon2(kPassphrase, f.salt, 8, 1, 1);
  ASSERT_TRUE(kek);
  EXPECT_TRUE(unwrap_root_key(f, kek->span()));
  auto wrong_kek = derive_master_argon2(text("wrong horse"), f.salt, 8, 1, 1);
  ASSERT_TRUE(wrong_kek);
  // In the newer form the unwrap runs first, so a wrong key is reported as a bad passphrase before
  // the MAC is reached.
  EXPECT_EQ(unwrap_root_key(f, wrong_kek->span()).error().kind(), StorageErrorKind::BadPassphrase);
  // Changes a field the MAC covers while the stored MAC stays the same. The key is right, so the
  // unwrap succeeds and the MAC check is what fails.
  f.reserved_word = 7;
  EXPECT_EQ(unwrap_root_key(f, kek->span()).error().kind(), StorageErrorKind::KeyFileIntegrity);

  // Starts again from the shared file, because reserved_word would otherwise still be 7.
  f = built_->file;
  f.flags = 0;
  EXPECT_EQ(unwrap_root_key(f, kek->span()).error().kind(), StorageErrorKind::KeyFileIntegrity);
  // The flags must be cleared before prefix() is taken, or the MAC would cover the old value.
  f.mac = key_file_mac(derive_legacy_keyfile_mac_key(kek->span()).span(), f.prefix());
  EXPECT_TRUE(unwrap_root_key(f, kek->span()));
  EXPECT_EQ(unwrap_root_key(f, wrong_kek->span()).error().kind(),
            StorageErrorKind::KeyFileIntegrity);
}

TEST_F(KeyFileTest, AnotherRootKeyForTheSameFileIdHasAnotherKeyCheck) {
  // The key file opens on its own, so only the key check stored in the data file can
  // tell that it was replaced.
  auto replacement = build_key_file(kPassphrase, kFileId, kCheapArgon2);
  ASSERT_TRUE(replacement);
  auto opened = parse_key_file(replacement->file.image(), kPassphrase, kFileId);
  ASSERT_TRUE(opened);
  // Both inputs descend from the root key, so a new root key changes the check even though the
  // passphrase and file id are the same.
  EXPECT_NE(compute_key_check(opened->keys.mac_key.span(), opened->keys.data_key.span()),
            compute_key_check(keys().mac_key.span(), keys().data_key.span()));
}

// The PBKDF2 counts and the Argon2 memory and time costs lie one step outside their limits, which
// fixes the limits exactly. build_key_file reports them as Io errors, so the texts carry the I/O
// prefix.
TEST(KeyFileBuild, RefusesACostOutsideTheBounds) {
  struct Case {
    KdfParams kdf;
    const char* message;
  };
  for (const Case& c : {
           Case{KdfParams::pbkdf2(599999),
                "I/O error: PBKDF2 iterations too low: 599999 (minimum 600000)"},
           Case{KdfParams::pbkdf2(10000001),
                "I/O error: PBKDF2 iterations too high: 10000001 (maximum 10000000)"},
           Case{KdfParams::argon2id(19456, 17, 1),
                "I/O error: Argon2 time cost too high: 17 (maximum 16)"},
           Case{KdfParams::argon2id(7, 1, 1), "I/O error: memory cost is too small"},
       }) {
    SCOPED_TRACE(c.message);
    auto r = build_key_file(kPassphrase, kFileId, c.kdf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// Most cases break several bounds at once, and the message tells which check ran first: time cost
// maximum, lanes maximum, memory minimum, time cost minimum, lanes minimum. With 31 KiB, 17 passes
// and 16777216 lanes the time cost is named; with 16 passes the lanes are.
TEST(Argon2Bounds, ChecksRunInOrderBeforeAnyWork) {
  struct Case {
    std::uint32_t memory_kib, time_cost, lanes;
    const char* message;
  };
  const std::array<std::uint8_t, kKdfSaltSize> salt{};
  for (const Case& c : {
           Case{31, 17, 16777216, "Argon2 time cost too high: 17 (maximum 16)"},
           Case{31, 16, 16777216, "Argon2 parallelism too high: 16777216 (maximum 16777215)"},
           Case{31, 0, 4, "memory cost is too small"},
           Case{7, 1, 0, "memory cost is too small"},
           Case{8, 0, 0, "time cost is too small"},
           Case{8, 1, 0, "not enough threads"},
           Case{kArgon2MaxMemoryKib + 1, 16, 1,
                "Argon2 memory cost too high: 524289 KiB (maximum 524288 KiB)"},
       }) {
    SCOPED_TRACE(c.message);
    auto r = derive_master_argon2(kPassphrase, salt, c.memory_kib, c.time_cost, c.lanes);
    ASSERT_FALSE(r);
    // Compares text(), which has no I/O prefix, unlike the message() used for errors from key
    // files.
    EXPECT_EQ(r.error().text(), c.message);
  }
  // 32 KiB over 4 lanes is the smallest that runs.
  EXPECT_TRUE(derive_master_argon2(kPassphrase, salt, 32, 1, 4));
}

// Key files as new databases get them, one per Argon2id preset, built once.
class PresetKeyFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    built_ = new std::vector<UnlockedKeyFile>;
    for (const Argon2Cost& cost : kArgon2Presets) {
      // Uses the real preset costs rather than the cheap one, so the files are built once and
      // shared by both tests.
      auto built = build_key_file(kPassphrase, kFileId,
                                  KdfParams::argon2id(cost.memory_kib, cost.time_cost, cost.lanes));
      ASSERT_TRUE(built) << built.error().message();
      built_->push_back(std::move(*built));
    }
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }
  static std::vector<UnlockedKeyFile>* built_;
};
std::vector<UnlockedKeyFile>* PresetKeyFileTest::built_ = nullptr;

TEST_F(PresetKeyFileTest, EveryPresetOpens) {
  // Checked before the loop, because a shorter list would let the loop pass with some presets
  // untested.
  ASSERT_EQ(built_->size(), kArgon2Presets.size());
  for (const UnlockedKeyFile& built : *built_) {
    auto opened = parse_key_file(built.file.image(), kPassphrase, kFileId);
    ASSERT_TRUE(opened) << opened.error().message();
    expect_same_keys(opened->keys, built.keys);
  }
}

// The MAC can only be checked after the derivation, so a flipped cost bit that raises
// the cost past the bounds must be refused before any work: the bound's message, not
// the wrong-passphrase result a derivation would end in, minutes or an out-of-memory
// kill later.
TEST_F(PresetKeyFileTest, FlippedCostBitIsRefusedBeforeAnyWork) {
  // The bit is a mask for one byte of a little-endian word. Byte 34 holds bits 16 to 23 of the
  // memory cost, so mask 0x08 there is bit 19, or 524288 KiB, and 0x80 is bit 23, or 8 GiB.
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t bit;
  };
  const Case cases[] = {
      {"memory just past the bound", 34, 0x08}, {"memory by 8 GiB", 34, 0x80},
      {"memory by 16 GiB", 35, 0x01},           {"memory by 2 TiB", 35, 0x80},
      {"time cost past 16", 36, 0x10},          {"time cost by 256", 37, 0x01},
      {"time cost top bit", 39, 0x80},
  };
  const std::uint64_t physical = platform::physical_memory_bytes().value();
  for (std::size_t preset = 0; preset < built_->size(); ++preset) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("preset {}, {}", preset, c.name));
      KeyFileImage img = (*built_)[preset].file.image();
      img[c.offset] ^= c.bit;
      const std::uint32_t memory = get_u32(img, 32);
      const std::uint32_t time = get_u32(img, 36);
      // A cost beyond this machine's memory meets the physical-memory check first;
      // either refusal comes before anything is allocated.
      const std::uint64_t lanes = get_u32(img, 40);
      // Argon2 rounds memory down to a multiple of 4 blocks of 1 KiB per lane: 70 KiB on 4 lanes
      // becomes 16 * (70 / 16) = 64 KiB. As lanes is 64 bits wide, the product in bytes does not
      // overflow at 2 TiB.
      const std::uint64_t needed = 4 * lanes * (memory / (4 * lanes)) * 1024;
      // The branches follow the order of the checks: time cost, physical memory, then the fixed
      // bound. For example, 19456 KiB on one lane with bit 19 flipped is 543744 KiB, or 531 MiB,
      // so a machine with more memory than that reports the bound.
      std::string message =
          time > kArgon2MaxTimeCost
              ? fmt::format("I/O error: Argon2 time cost too high: {} (maximum 16)", time)
          : needed > physical
              ? fmt::format(
                    "I/O error: Argon2 memory cost of {} MiB exceeds this machine's {} "
                    "MiB of physical memory",
                    needed >> 20, physical >> 20)
              : fmt::format("I/O error: Argon2 memory cost too high: {} KiB (maximum 524288 KiB)",
                            memory);
      auto r = parse_key_file(img, kPassphrase, kFileId);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
      EXPECT_EQ(r.error().message(), message);
    }
  }
}

// The smallest PBKDF2 cost the format allows is still 600000 iterations, so this suite
// derives once to build and once to open, and reuses both.
class Pbkdf2KeyFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_key_file(kPassphrase, kFileId, KdfParams::pbkdf2(600000));
    ASSERT_TRUE(built) << built.error().message();
    built_ = new UnlockedKeyFile(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }
  static UnlockedKeyFile* built_;
};
UnlockedKeyFile* Pbkdf2KeyFileTest::built_ = nullptr;

TEST_F(Pbkdf2KeyFileTest, OpensWithThePassphraseAndRefusesATamperedCostBeforeTheMac) {
  KeyFileImage img = built_->file.image();
  EXPECT_EQ(img[45], 1);
  // PBKDF2 keeps its iteration count in the word that holds the memory cost for Argon2id, and the
  // words for time cost and lanes are written as 0.
  EXPECT_EQ(get_u32(img, 32), 600000u);
  EXPECT_EQ(get_u32(img, 36), 0u);
  EXPECT_EQ(get_u32(img, 40), 0u);

  auto opened = parse_key_file(img, kPassphrase, kFileId);
  ASSERT_TRUE(opened) << opened.error().message();
  expect_same_keys(opened->keys, built_->keys);

  // The third count flips bit 24, which is clear in 600000, so it adds 16777216 and gives
  // 17377216.
  struct Case {
    std::uint32_t iterations;
    const char* message;
  };
  for (const Case& c :
       {Case{599999, "I/O error: PBKDF2 iterations too low: 599999 (minimum 600000)"},
        Case{10000001, "I/O error: PBKDF2 iterations too high: 10000001 (maximum 10000000)"},
        Case{600000 ^ (1u << 24),
             "I/O error: PBKDF2 iterations too high: 17377216 (maximum 10000000)"}}) {
    // The MAC is not renewed, so the message about iterations shows that the cost is refused
    // before the MAC is looked at.
    KeyFileImage tampered = img;
    put_u32(tampered, 32, c.iterations);
    auto r = parse_key_file(tampered, kPassphrase, kFileId);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StorageErrorKind::Io);
    EXPECT_EQ(r.error().message(), c.message);
  }

  // PBKDF2 reads only the iteration count; the two Argon2 words are not looked at.
  KeyFileImage other_words = img;
  // As Argon2 costs, 17 passes and 0 lanes would both be refused.
  put_u32(other_words, 36, 17);
  put_u32(other_words, 40, 0);
  // The two words do not affect the derivation, but the MAC covers them, so it has to be renewed
  // for the file to open.
  remac(other_words, derive_keyfile_mac_key(built_->keys.mac_key.span()).span());
  auto reopened = parse_key_file(other_words, kPassphrase, kFileId);
  ASSERT_TRUE(reopened) << reopened.error().message();
  expect_same_keys(reopened->keys, built_->keys);
}

}  // namespace
}  // namespace keldorn::crypto
