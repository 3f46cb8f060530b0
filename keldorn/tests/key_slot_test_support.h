// Shared fixtures of the key-slot store tests: a scratch directory, raw file access for
// torn and crafted writes, and hand-built slot copies.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn/key_slot_format.h"

namespace keldorn::testing {

inline constexpr std::uint64_t kFileId = 0x1122334455667788ull;

// Byte i is seed + 3 * i, so the default seed 7 gives 7, 10, 13 and so on up to 100. Two different
// seeds give keys that differ in every byte, so another seed serves as a wrong key.
inline std::array<std::uint8_t, 32> test_mac_key(std::uint8_t seed = 7) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return key;
}

// Byte 0 is (seed * 31) cut to eight bits and XORed with 0xA0: seed 1 gives 0x1F ^ 0xA0 = 0xBF. As
// 31 is odd, no two seeds share that byte, so their keys are never equal.
inline WrappedSlotKey test_wrapped_key(std::uint8_t seed) {
  WrappedSlotKey key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(0xA0 ^ (seed * 31 + i));
  return key;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "keldorn-keys-XXXXXX").string();
    // mkdtemp replaces the X's inside templ itself, so templ holds the real directory name
    // afterwards.
    char* made = ::mkdtemp(templ.data());
    EXPECT_NE(made, nullptr);
    path_ = templ;
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that can't be opened reads as an empty vector, just like an empty file.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place, as a torn or partial write would leave them.
inline void patch_file(const std::string& path, std::uint64_t offset,
                       std::span<const std::uint8_t> bytes) {
  auto content = read_file(path);
  // A patch past the end grows the file, and resize fills any gap with zero bytes.
  if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
  std::memcpy(content.data() + offset, bytes.data(), bytes.size());
  write_file(path, content);
}

inline std::uint64_t file_size(const std::string& path) {
  return std::filesystem::file_size(path);
}

inline bool contains(const std::vector<std::uint8_t>& haystack,
                     std::span<const std::uint8_t> needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// A slot copy with arbitrary fields and a valid MAC (state may be out of range).
inline KeySlotBlock raw_slot_copy(std::span<const std::uint8_t> mac_key, std::uint32_t state,
                                  std::uint64_t owner, std::uint64_t generation,
                                  std::span<const std::uint8_t> wrapped = {}) {
  // Integers go lowest byte first: state at 0, owner at 4, generation at 12, then the wrapped key
  // at 20 and the tag at 60. A generation of 0x0102 puts 02 at byte 12 and 01 at byte 13.
  KeySlotBlock block{};
  for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(state >> (8 * i));
  for (int i = 0; i < 8; ++i) block[4 + i] = static_cast<std::uint8_t>(owner >> (8 * i));
  for (int i = 0; i < 8; ++i) block[12 + i] = static_cast<std::uint8_t>(generation >> (8 * i));
  if (!wrapped.empty())
    std::memcpy(block.data() + 20, wrapped.data(), std::min<std::size_t>(wrapped.size(), 40));
  // The tag covers bytes 0 to 59, so it is computed once the fields are in place; changing one
  // afterwards would invalidate it.
  auto tag = crypto::HmacSha256::mac(mac_key, std::span<const std::uint8_t>(block.data(), 60));
  std::memcpy(block.data() + 60, tag.data(), tag.size());
  return block;
}

}  // namespace keldorn::testing
