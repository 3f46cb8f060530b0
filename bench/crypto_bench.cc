// Throughput of the hash and cipher primitives over one page body (8160 bytes), next
// to OpenSSL's SHA-256 as the familiar reference.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "keldorn-crypto/aes_ctr.h"
#include "keldorn-crypto/hmac_sha256.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-crypto/xxh64.h"

namespace {

using namespace keldorn::crypto;

constexpr std::size_t kPageBody = 8160;

std::vector<std::uint8_t> page_buffer() {
  std::vector<std::uint8_t> buf(kPageBody);
  // The product is cut to its low eight bits, so i = 2 gives 262 and stores 6. Because 131 is odd,
  // all 256 byte values appear before the pattern repeats.
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i * 131);
  return buf;
}

void BM_Xxh64(benchmark::State& state) {
  auto buf = page_buffer();
  for (auto _ : state) benchmark::DoNotOptimize(xxh64(buf));
  // Total bytes over all iterations, from which the library derives bytes per second; it is set
  // after the loop, when the iteration count is final.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Xxh64);

void BM_HmacSha256(benchmark::State& state) {
  auto buf = page_buffer();
  std::array<std::uint8_t, 32> key{};
  // Keyed once outside the timed loop. Each iteration copies this state and finalizes the copy, so
  // the measured cost is copy, update and finalize, without the key setup.
  const HmacSha256 keyed(key);
  for (auto _ : state) {
    HmacSha256 h = keyed;
    h.update(buf);
    benchmark::DoNotOptimize(h.finalize());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_HmacSha256);

void BM_Aes256Ctr(benchmark::State& state) {
  auto buf = page_buffer();
  // Sized to the input and allocated before the loop, so no allocation for the output buffer is
  // timed here.
  std::vector<std::uint8_t> out(buf.size());
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 16> iv{};
  auto cipher = Aes256Ctr::create(key);
  for (auto _ : state) {
    iv[15]++;
    (void)cipher->apply(iv, buf, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_Aes256Ctr);

void BM_OpenSslSha256(benchmark::State& state) {
  auto buf = page_buffer();
  for (auto _ : state) benchmark::DoNotOptimize(Sha256::hash(buf));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_OpenSslSha256);

}  // namespace
