// SHA-256, one-shot and incremental. The incremental hasher is copyable, so a common
// prefix can be hashed once and continued many ways.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace keldorn::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  // Returns the digest of everything added; the hasher is left unusable until reset.
  Sha256Digest finalize();
  void reset();

  static Sha256Digest hash(std::span<const std::uint8_t> data);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace keldorn::crypto
