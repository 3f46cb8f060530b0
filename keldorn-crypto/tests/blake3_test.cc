#include "keldorn-crypto/blake3.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "keldorn-crypto/blake3_impl.h"
#include "keldorn-crypto/tests/test_hex.h"
#include "testing/source_root.h"

namespace keldorn::crypto {
namespace {

const char* backend_name(Blake3Backend b) {
  switch (b) {
    case Blake3Backend::kPortable:
      return "Portable";
    case Blake3Backend::kSse41:
      return "Sse41";
    case Blake3Backend::kAvx2:
      return "Avx2";
  }
  return "Unknown";
}

}  // namespace

// Names the kernel in failure messages instead of dumping its bytes.
void PrintTo(Blake3Backend b, std::ostream* os) {
  *os << backend_name(b);
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::from_hex;

struct VectorCase {
  std::size_t input_len = 0;
  Bytes hash;
  Bytes keyed_hash;
  Bytes derive_key;
};

struct VectorFile {
  std::string key;
  std::string context;
  std::vector<VectorCase> cases;
};

// The value text of `"name": ...` at or after `pos`: a string's contents without its
// quotes, or a number's digits. Moves `pos` past the value; empty when missing.
std::string field(const std::string& json, const std::string& name, std::size_t& pos) {
  const std::size_t at = json.find("\"" + name + "\"", pos);
  if (at == std::string::npos) return {};
  std::size_t begin = json.find(':', at) + 1;
  while (json[begin] == ' ') ++begin;
  std::size_t end;
  if (json[begin] == '"') {
    ++begin;
    end = json.find('"', begin);
    pos = end + 1;
  } else {
    end = json.find_first_not_of("0123456789", begin);
    pos = end;
  }
  return json.substr(begin, end - begin);
}

// The file has a fixed shape: key and context string, then a list of cases, each with
// its input length and the three outputs.
VectorFile load_vectors() {
  std::ifstream in(test_support::source_root() /
                   "keldorn-crypto/tests/data/blake3-test-vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  VectorFile file;
  std::size_t pos = 0;
  file.key = field(json, "key", pos);
  file.context = field(json, "context_string", pos);
  while (true) {
    const std::string len = field(json, "input_len", pos);
    if (len.empty()) break;
    VectorCase c;
    c.input_len = std::stoul(len);
    c.hash = from_hex(field(json, "hash", pos));
    c.keyed_hash = from_hex(field(json, "keyed_hash", pos));
    c.derive_key = from_hex(field(json, "derive_key", pos));
    file.cases.push_back(std::move(c));
  }
  return file;
}

const VectorFile& vectors() {
  static const VectorFile file = load_vectors();
  return file;
}

Bytes test_input(std::size_t len) {
  Bytes in(len);
  for (std::size_t i = 0; i < len; ++i) in[i] = static_cast<std::uint8_t>(i % 251);
  return in;
}

enum class Mode { kHash, kKeyed, kDerive };

struct ModeCase {
  Mode mode;
  const char* name;
  const Bytes VectorCase::*expected;
};

constexpr ModeCase kModes[] = {
    {Mode::kHash, "hash", &VectorCase::hash},
    {Mode::kKeyed, "keyed_hash", &VectorCase::keyed_hash},
    {Mode::kDerive, "derive_key", &VectorCase::derive_key},
};

Blake3Hasher make_hasher(Mode mode) {
  const VectorFile& v = vectors();
  switch (mode) {
    case Mode::kKeyed:
      return Blake3Hasher::keyed(std::span<const std::uint8_t, kBlake3KeyLen>(
          reinterpret_cast<const std::uint8_t*>(v.key.data()), kBlake3KeyLen));
    case Mode::kDerive:
      return Blake3Hasher::derive_key(v.context);
    case Mode::kHash:
      break;
  }
  return Blake3Hasher();
}

// The 32-byte output of the one-shot function of each mode.
Bytes one_shot(Mode mode, const Bytes& input) {
  const VectorFile& v = vectors();
  switch (mode) {
    case Mode::kHash: {
      const auto d = blake3_hash(input);
      return Bytes(d.begin(), d.end());
    }
    case Mode::kKeyed: {
      const auto d =
          blake3_keyed_hash(std::span<const std::uint8_t, kBlake3KeyLen>(
                                reinterpret_cast<const std::uint8_t*>(v.key.data()), kBlake3KeyLen),
                            input);
      return Bytes(d.begin(), d.end());
    }
    case Mode::kDerive: {
      Bytes out(kBlake3OutLen);
      blake3_derive_key(v.context, input, out);
      return out;
    }
  }
  return {};
}

Bytes finish(const Blake3Hasher& h, std::size_t len) {
  Bytes out(len);
  h.finalize(out);
  return out;
}

// Every test runs once per kernel the processor has, so each vector path meets the
// vectors; the kernel chosen at start-up is put back afterwards.
class Blake3Test : public ::testing::TestWithParam<Blake3Backend> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vectors().cases.size(), 35u) << "test vector file not found or not parsed";
    ASSERT_EQ(vectors().key.size(), kBlake3KeyLen);
    if (!blake3_backend_available(GetParam())) GTEST_SKIP() << "CPU lacks this path";
    saved_ = blake3_backend();
    ASSERT_TRUE(set_blake3_backend_for_testing(GetParam()));
  }
  void TearDown() override { set_blake3_backend_for_testing(saved_); }

 private:
  Blake3Backend saved_ = Blake3Backend::kPortable;
};

TEST_P(Blake3Test, MatchesVectorsInEveryMode) {
  for (const VectorCase& c : vectors().cases) {
    const Bytes input = test_input(c.input_len);
    for (const ModeCase& m : kModes) {
      SCOPED_TRACE(::testing::Message() << m.name << " of " << c.input_len << " bytes");
      const Bytes& expected = c.*m.expected;
      Blake3Hasher h = make_hasher(m.mode);
      h.update(input);
      EXPECT_EQ(finish(h, expected.size()), expected);
      const Bytes prefix(expected.begin(), expected.begin() + kBlake3OutLen);
      EXPECT_EQ(finish(h, kBlake3OutLen), prefix);
      EXPECT_EQ(one_shot(m.mode, input), prefix);
    }
  }
}

TEST_P(Blake3Test, OddSizedPiecesMatchOneShot) {
  // Piece sizes around the block and chunk borders, so pieces end inside blocks, on
  // block and chunk edges, and sometimes carry several whole chunks at once.
  constexpr std::size_t kPieces[] = {1, 63, 64, 65, 7, 1023, 1024, 1025, 3000, 5, 9000};
  for (const VectorCase& c : vectors().cases) {
    const Bytes input = test_input(c.input_len);
    for (const ModeCase& m : kModes) {
      SCOPED_TRACE(::testing::Message() << m.name << " of " << c.input_len << " bytes");
      Blake3Hasher h = make_hasher(m.mode);
      std::size_t done = 0;
      for (std::size_t i = 0; done < input.size(); ++i) {
        const std::size_t n = std::min(kPieces[i % std::size(kPieces)], input.size() - done);
        h.update(std::span(input).subspan(done, n));
        done += n;
      }
      EXPECT_EQ(finish(h, (c.*m.expected).size()), c.*m.expected);
    }
  }
}

TEST_P(Blake3Test, FinalizeLeavesHasherUsable) {
  // The inputs are prefixes of one another, so one hasher fed on from case to case
  // must match every case it passes, and copies taken on the way must not disturb it.
  const Bytes input = test_input(vectors().cases.back().input_len);
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    Blake3Hasher h = make_hasher(m.mode);
    Blake3Hasher deep = make_hasher(m.mode);  // a long input, so a deep subtree stack
    deep.update(input);
    std::size_t done = 0;
    for (const VectorCase& c : vectors().cases) {
      h.update(std::span(input).subspan(done, c.input_len - done));
      done = c.input_len;
      Blake3Hasher copy = h;
      copy.update(std::span(input).first(1));  // diverges; h must not see it
      EXPECT_EQ(finish(h, (c.*m.expected).size()), c.*m.expected) << c.input_len << " bytes";
      EXPECT_NE(finish(copy, kBlake3OutLen), finish(h, kBlake3OutLen));
      Blake3Hasher assigned = deep;
      assigned = h;
      EXPECT_EQ(finish(assigned, kBlake3OutLen), finish(h, kBlake3OutLen));
    }
  }
}

TEST_P(Blake3Test, PartialLastChunkAgreesWithSerialPath) {
  // Byte-by-byte input never reaches the vector kernel, so it is an independent answer
  // for lengths whose last chunk is partial and shares the kernel pass (page-sized
  // inputs among them), in every mode.
  for (const std::size_t len : {1090, 2100, 3000, 4100, 5000, 7000, 8160, 9000, 17000}) {
    const Bytes input = test_input(len);
    for (const ModeCase& m : kModes) {
      Blake3Hasher serial = make_hasher(m.mode);
      for (const std::uint8_t byte : input) serial.update(std::span(&byte, 1));
      EXPECT_EQ(one_shot(m.mode, input), finish(serial, kBlake3OutLen))
          << m.name << " of " << len << " bytes";
    }
  }
}

TEST_P(Blake3Test, LongUpdatesAgreeWithShortPieces) {
  // A long update is hashed as parallel subtrees; the same bytes fed in 4 KiB pieces
  // never are. The prefixes leave the long update starting on and off chunk and
  // subtree boundaries (3000 bytes: chunk 2 is partial; 70 KiB + 5: subtrees must grow
  // from 1 chunk up), and the lengths end on, just past and just short of subtree
  // edges, or cross several sizes of subtree.
  constexpr std::size_t kLong = blake3_detail::kParallelMinLen;
  constexpr std::size_t kPrefixes[] = {0, 1, 1024, 3000, 70 * 1024 + 5};
  constexpr std::size_t kLengths[] = {kLong, kLong + 1, 2 * kLong - 1, 2 * kLong, 3 * kLong + 517};
  const Bytes input = test_input(kPrefixes[std::size(kPrefixes) - 1] + 3 * kLong + 517);
  for (const ModeCase& m : kModes) {
    for (const std::size_t prefix : kPrefixes) {
      for (const std::size_t len : kLengths) {
        const std::span<const std::uint8_t> all = std::span(input).first(prefix + len);
        Blake3Hasher whole = make_hasher(m.mode);
        whole.update(all.first(prefix)).update(all.subspan(prefix));
        Blake3Hasher pieces = make_hasher(m.mode);
        for (std::size_t done = 0; done < all.size(); done += 4096) {
          pieces.update(all.subspan(done, std::min<std::size_t>(4096, all.size() - done)));
        }
        EXPECT_EQ(finish(whole, 2 * kBlake3OutLen), finish(pieces, 2 * kBlake3OutLen))
            << m.name << ": " << prefix << " bytes, then " << len;
      }
    }
  }
}

TEST_P(Blake3Test, SeekReadsAnySliceOfTheOutput) {
  for (const VectorCase& c : vectors().cases) {
    Blake3Hasher h;
    h.update(test_input(c.input_len));
    const Bytes& expected = c.hash;
    for (const std::size_t offset : {0, 1, 31, 63, 64, 65, 100, 130}) {
      for (const std::size_t len : {std::size_t{0}, std::size_t{1}, expected.size() - offset}) {
        Bytes out(len);
        h.finalize_seek(offset, out);
        EXPECT_EQ(out, Bytes(expected.begin() + offset, expected.begin() + offset + len))
            << c.input_len << " bytes, offset " << offset << ", length " << len;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Blake3Test,
                         ::testing::Values(Blake3Backend::kPortable, Blake3Backend::kSse41,
                                           Blake3Backend::kAvx2),
                         [](const auto& info) { return backend_name(info.param); });

TEST(Blake3, DigestIsTheDefaultOutput) {
  const Bytes input = test_input(8160);
  Blake3Hasher h;
  h.update(input);
  const auto d = h.digest();
  EXPECT_EQ(Bytes(d.begin(), d.end()), finish(h, kBlake3OutLen));
  EXPECT_EQ(d, blake3_hash(input));
}

TEST(Blake3, ModesAndKeysSeparateOutputs) {
  const Bytes input = test_input(100);
  std::array<std::uint8_t, kBlake3KeyLen> key{};
  const auto keyed = blake3_keyed_hash(key, input);
  key[31] = 1;
  EXPECT_NE(blake3_keyed_hash(key, input), keyed);
  EXPECT_NE(blake3_hash(input), keyed);

  Bytes a(32), b(32);
  blake3_derive_key("keldorn test context v1", input, a);
  blake3_derive_key("keldorn test context v2", input, b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace keldorn::crypto
