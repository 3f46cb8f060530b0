// A small mutation driver for libFuzzer-style targets (LLVMFuzzerTestOneInput), so the
// targets run under g++ with the sanitizers in every test run, bounded in inputs and
// time. Each seed file is run as it is, then random mutations of the seeds (bit flips,
// byte edits, insertions, deletions, splices) are run until a limit is reached. The
// same targets build unchanged with clang's -fsanitize=fuzzer for open-ended fuzzing.
//
//   <target> [--runs=N] [--seconds=S] [--seed=N] [--max-len=N] [seed files or folders...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void add_seed_file(const std::filesystem::path& path, std::vector<Input>& seeds) {
  std::ifstream in(path, std::ios::binary);
  seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void add_seeds(const std::string& arg, std::vector<Input>& seeds) {
  std::error_code ec;
  if (std::filesystem::is_directory(arg, ec)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec)) {
      if (entry.is_regular_file()) add_seed_file(entry.path(), seeds);
    }
  } else if (std::filesystem::is_regular_file(arg, ec)) {
    add_seed_file(arg, seeds);
  }
}

Input mutate(const std::vector<Input>& seeds, std::mt19937_64& rng, std::size_t max_len) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  Input x = seeds.empty() ? Input{} : seeds[pick(seeds.size())];
  static const std::uint8_t interesting[] = {0,   1,   0x7F, 0x80, 0xFF, '\'', '"', '(',
                                             ')', ';', '$',  '-',  '*',  '/',  0x00};
  int edits = 1 + static_cast<int>(pick(8));
  for (int e = 0; e < edits; ++e) {
    switch (pick(7)) {
      case 0:  // flip a bit
        if (!x.empty()) x[pick(x.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a byte to a random value
        if (!x.empty()) x[pick(x.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // set a byte to an interesting value
        if (!x.empty()) x[pick(x.size())] = interesting[pick(sizeof interesting)];
        break;
      case 3:  // insert random bytes
        if (x.size() < max_len) {
          std::size_t at = pick(x.size() + 1), n = 1 + pick(8);
          for (std::size_t i = 0; i < n; ++i)
            x.insert(x.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
        }
        break;
      case 4:  // delete a range
        if (!x.empty()) {
          std::size_t at = pick(x.size()), n = 1 + pick(std::min<std::size_t>(16, x.size() - at));
          x.erase(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n));
        }
        break;
      case 5:  // splice in part of another seed
        if (!seeds.empty()) {
          const Input& other = seeds[pick(seeds.size())];
          if (!other.empty()) {
            std::size_t from = pick(other.size()), n = 1 + pick(other.size() - from);
            std::size_t at = pick(x.size() + 1);
            x.insert(x.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + n));
          }
        }
        break;
      case 6:  // duplicate a range
        if (!x.empty() && x.size() < max_len) {
          std::size_t at = pick(x.size()), n = 1 + pick(std::min<std::size_t>(32, x.size() - at));
          Input part(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n));
          x.insert(x.begin() + static_cast<long>(at), part.begin(), part.end());
        }
        break;
    }
  }
  if (x.size() > max_len) x.resize(max_len);
  return x;
}

std::size_t pick_len(std::mt19937_64& rng, std::size_t max_len) {
  return static_cast<std::size_t>(rng() % (std::min<std::size_t>(max_len, 512) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10000;
  double seconds = 20;
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  std::vector<Input> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0)
      runs = std::atol(a.c_str() + 7);
    else if (a.rfind("--seconds=", 0) == 0)
      seconds = std::atof(a.c_str() + 10);
    else if (a.rfind("--seed=", 0) == 0)
      seed = std::strtoull(a.c_str() + 7, nullptr, 10);
    else if (a.rfind("--max-len=", 0) == 0)
      max_len = std::strtoull(a.c_str() + 10, nullptr, 10);
    else
      add_seeds(a, seeds);
  }
  for (const Input& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  std::mt19937_64 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long done = 0;
  for (; done < runs; ++done) {
    if ((done & 63) == 0 && std::chrono::steady_clock::now() > deadline) break;
    Input x = (done % 16 == 0 || seeds.empty()) ? Input(pick_len(rng, max_len))
                                                : mutate(seeds, rng, max_len);
    if (x.size() && done % 16 == 0)
      for (auto& b : x) b = static_cast<std::uint8_t>(rng());
    LLVMFuzzerTestOneInput(x.data(), x.size());
  }
  std::printf("fuzz: %zu seeds, %ld generated inputs, no failure\n", seeds.size(), done);
  return 0;
}
