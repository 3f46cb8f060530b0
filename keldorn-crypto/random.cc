#include "keldorn-crypto/random.h"

#include <openssl/evp.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "keldorn-crypto/secure_memory.h"
#include "platform/system.h"

namespace keldorn::crypto {

namespace {

constexpr std::size_t kKeySize = 32;
// One refill: the next key, then the bytes handed out. Large enough that the key
// schedule is paid once per few hundred IVs.
constexpr std::size_t kRefillSize = 4096;

// Bumped in every forked child, so each thread's generator notices that its state is a
// copy of the parent's and reseeds.
std::atomic<std::uint64_t> fork_generation{0};
std::once_flag fork_handler_once;

void on_fork_child() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

const EVP_CIPHER* random_aes_256_ctr() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  return cipher;
}

class ThreadGenerator {
 public:
  ~ThreadGenerator() {
    EVP_CIPHER_CTX_free(ctx_);
    secure_wipe(key_.data(), key_.size());
    secure_wipe(buffer_.data(), buffer_.size());
  }

  CryptoResult<void> fill(std::span<std::uint8_t> out) {
    std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (!seeded_ || generation != generation_) {
      if (auto seeded = seed(); !seeded) return seeded;
      generation_ = generation;
    }
    while (!out.empty()) {
      if (available_ == 0) {
        if (auto refilled = refill(); !refilled) return refilled;
      }
      std::size_t take = std::min(out.size(), available_);
      std::uint8_t* from = buffer_.data() + buffer_.size() - available_;
      std::memcpy(out.data(), from, take);
      secure_wipe(from, take);
      available_ -= take;
      out = out.subspan(take);
    }
    return {};
  }

 private:
  CryptoResult<void> seed() {
    std::call_once(fork_handler_once, [] { pthread_atfork(nullptr, nullptr, on_fork_child); });
    if (auto r = platform::fill_random(key_); !r) {
      return std::unexpected(CryptoError(CryptoErrorKind::Library, r.error().message()));
    }
    if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr || random_aes_256_ctr() == nullptr) {
      return std::unexpected(openssl_error("random generator setup"));
    }
    secure_wipe(buffer_.data(), buffer_.size());
    available_ = 0;
    seeded_ = true;
    return {};
  }

  CryptoResult<void> refill() {
    // Every refill runs under a key used for nothing else, so the counter can start at
    // zero; encrypting zeros gives the raw keystream.
    static constexpr std::array<std::uint8_t, 16> kZeroCounter{};
    std::array<std::uint8_t, kKeySize + kRefillSize> stream{};
    int n = 0;
    bool ok =
        EVP_EncryptInit_ex(ctx_, random_aes_256_ctr(), nullptr, key_.data(), kZeroCounter.data()) == 1 &&
        EVP_EncryptUpdate(ctx_, stream.data(), &n, stream.data(),
                          static_cast<int>(stream.size())) == 1;
    // The schedule of the old key would recompute this refill's bytes: drop it now.
    EVP_CIPHER_CTX_reset(ctx_);
    if (!ok) {
      secure_wipe(stream.data(), stream.size());
      seeded_ = false;
      return std::unexpected(openssl_error("random generator refill"));
    }
    std::memcpy(key_.data(), stream.data(), kKeySize);
    std::memcpy(buffer_.data(), stream.data() + kKeySize, kRefillSize);
    secure_wipe(stream.data(), stream.size());
    available_ = kRefillSize;
    return {};
  }

  EVP_CIPHER_CTX* ctx_ = nullptr;
  std::array<std::uint8_t, kKeySize> key_{};
  std::array<std::uint8_t, kRefillSize> buffer_{};
  std::size_t available_ = 0;
  std::uint64_t generation_ = 0;
  bool seeded_ = false;
};

}  // namespace

CryptoResult<void> random_bytes(std::span<std::uint8_t> out) {
  thread_local ThreadGenerator generator;
  return generator.fill(out);
}

}  // namespace keldorn::crypto
