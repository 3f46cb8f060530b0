// BLAKE3 throughput on one page-sized input (seven whole chunks and a partial one),
// on each kernel the processor has; and on 90 MB, the size of a small model's weights,
// in one update (subtrees on all cores) against 64 KiB pieces (one core).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/blake3_impl.h"

namespace {

using keldorn::crypto::Blake3Backend;

void BM_Blake3Hash8160(benchmark::State& state, Blake3Backend backend) {
  if (!keldorn::crypto::blake3_backend_available(backend)) {
    state.SkipWithError("CPU lacks this path");
    return;
  }
  const Blake3Backend saved = keldorn::crypto::blake3_backend();
  keldorn::crypto::set_blake3_backend_for_testing(backend);
  std::vector<std::uint8_t> input(8160);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  for (auto _ : state) {
    auto digest = keldorn::crypto::blake3_hash(input);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  keldorn::crypto::set_blake3_backend_for_testing(saved);
}

BENCHMARK_CAPTURE(BM_Blake3Hash8160, portable, Blake3Backend::kPortable);
BENCHMARK_CAPTURE(BM_Blake3Hash8160, sse41, Blake3Backend::kSse41);
BENCHMARK_CAPTURE(BM_Blake3Hash8160, avx2, Blake3Backend::kAvx2);

void BM_Blake3Hash90MB(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> input(90u << 20);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251);
  for (auto _ : state) {
    keldorn::crypto::Blake3Hasher h;
    for (std::size_t done = 0; done < input.size(); done += piece) {
      h.update(std::span(input).subspan(done, std::min(piece, input.size() - done)));
    }
    auto digest = h.digest();
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Blake3Hash90MB)
    ->ArgName("piece")
    ->Arg(90 << 20)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
