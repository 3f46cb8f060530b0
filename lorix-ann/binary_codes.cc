/*
 * Each vector is multiplied by per-dimension signs, mixed within blocks by in-place butterflies,
 * and reduced to one bit per dimension by the sign of each result. empty_binary_codes prepares the
 * signs and shape for a dimension, and build_binary_codes starts from that and fills the words
 * through encode_binary. binary_codes_from_parts instead takes finished pieces and checks them
 * against the same shape rules before assembling them. While points are encoded in parallel, the
 * signs are only read and each point writes its own words.
 */
#include "lorix-ann/binary_codes.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "lorix-ann/number_text.h"
#include "lorix-ann/point_store.h"
#include "lorix-ann/seeded_generator.h"

namespace keldorn::lorix_ann {

namespace {

// The fixed 32-byte seed of the sign generator ("LORIX-BINARY-SIGNS-v1" padded).
constexpr std::array<std::uint64_t, 4> kSignSeed = {0x2D5849524F4C0001ULL, 0x2D5952414E494200ULL,
                                                    0x762D534E47495300ULL, 0x0000000000000031ULL};

}  // namespace

// Adding 63 before the division rounds up, so 64 dimensions take one word and 65 take two.
std::uint64_t code_words_for(std::uint64_t dim) {
  return (dim + 63) / 64;
}
// ANDing a number with its two's complement negation leaves its lowest set bit: 96 (64 + 32) gives
// 32, and an odd dimension gives 1, for which the transform does nothing. Zero gives zero, a step
// encode_binary could not advance by, so callers reject a zero dimension first.
std::uint64_t block_size_for(std::uint64_t dim) {
  return dim & (0 - dim);
}

LorixResult<VectorData> random_signs(std::uint64_t dim) {
  VectorData signs;
  try {
    signs.reserve(dim);
  } catch (const std::exception& e) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate {} binary signs: {}", dim, allocation_reason(e))));
  }
  // The generator starts afresh on each call and draws once per dimension in order, so sign i
  // depends only on i. The top bit of the draw decides: clear gives +1, set gives -1.
  SeededGenerator gen(kSignSeed);
  for (std::uint64_t i = 0; i < dim; ++i) signs.push_back((gen.next() >> 63) == 0 ? 1.0f : -1.0f);
  return signs;
}

LorixResult<BinaryCodes> empty_binary_codes(std::uint64_t dim) {
  if (dim == 0) {
    return std::unexpected(
        LorixError::invalid_input("binary-code dimension must be greater than zero"));
  }
  auto signs = random_signs(dim);
  if (!signs) return std::unexpected(signs.error());
  BinaryCodes codes;
  codes.signs = std::move(*signs);
  codes.code_words = code_words_for(dim);
  codes.block_size = block_size_for(dim);
  return codes;
}

// `signs` must be at least as long as `vector`, and `block_size` must be a nonzero power of two
// dividing its length, or the block loops would not end or would run past the workspace.
LorixStatus encode_binary(std::span<const float> vector, std::span<const float> signs,
                          std::uint64_t block_size, std::span<std::uint64_t> words) {
  const std::size_t dim = vector.size();
  WipedVector<double> work;
  try {
    work.resize(dim);
  } catch (const std::exception& e) {
    return std::unexpected(LorixError::overflow(fmt::format(
        "cannot allocate {}-dimension Walsh-Hadamard workspace: {}", dim, allocation_reason(e))));
  }
  for (std::size_t i = 0; i < dim; ++i) {
    work[i] = static_cast<double>(signs[i]) * static_cast<double>(vector[i]);
  }
  for (std::size_t start = 0; start < dim; start += block_size) {
    double* block = work.data() + start;
    // At width h the values h apart are replaced by their sum and difference, and h doubles until
    // it spans the block. For a block of 4 holding {1, 2, 3, 4}, h = 1 gives {3, -1, 7, -1} and h
    // = 2 gives {10, -2, -4, 0}. No scaling follows, because only the signs are used.
    for (std::size_t h = 1; h < block_size; h *= 2) {
      for (std::size_t s = 0; s < block_size; s += 2 * h) {
        for (std::size_t j = s; j < s + h; ++j) {
          const double a = block[j];
          const double b = block[j + h];
          block[j] = a + b;
          block[j + h] = a - b;
        }
      }
    }
  }
  for (std::size_t i = 0; i < dim; ++i) {
    // Zero, of either sign, counts as positive, so {10, -2, -4, 0} sets bits 0 and 3 and the word
    // becomes 9. Bits are only ORed in; a bit already set would stay set.
    if (work[i] >= 0.0) words[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  return {};
}

LorixResult<BinaryCodes> build_binary_codes(std::span<const float> vectors, std::uint64_t dim) {
  constexpr const char* kLabel = "binary-code vector";
  if (dim == 0) {
    return std::unexpected(
        LorixError::invalid_input(fmt::format("{} dimension must be greater than zero", kLabel)));
  }
  if (vectors.size() % dim != 0) {
    return std::unexpected(LorixError::invalid_input(fmt::format(
        "{} length {} must be divisible by dimension {}", kLabel, vectors.size(), dim)));
  }
  const std::uint64_t n = vectors.size() / dim;
  if (n >= (std::uint64_t{1} << 32)) {
    return std::unexpected(LorixError::overflow(
        fmt::format("{} point count exceeds the u32 identifier space", kLabel)));
  }
  // This comes before encoding because a NaN would fail the >= 0 test in encode_binary and
  // silently become a clear bit.
  if (auto ok = check_finite_values(vectors, dim, kLabel); !ok) return std::unexpected(ok.error());
  auto codes = empty_binary_codes(dim);
  if (!codes) return std::unexpected(codes.error());
  const std::uint64_t cw = codes->code_words;
  // Dividing instead of multiplying tests the product n * cw without letting it wrap; n is checked
  // first to avoid dividing by zero.
  if (n != 0 && cw > SIZE_MAX / n) {
    return std::unexpected(LorixError::overflow("binary-code shape overflows usize"));
  }
  try {
    codes->words.resize(n * cw);
  } catch (const std::exception& e) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate {} binary-code words: {}", n * cw, allocation_reason(e))));
  }
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<LorixError> first_error;
  // Points are handed out in ranges of at most 256. The stop flag merely cuts work short, so
  // relaxed order is enough; the error itself is written under the mutex and read after
  // parallel_for has joined its tasks.
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 256), [&](const auto& range) {
    for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
      if (stop.load(std::memory_order_relaxed)) return;
      auto ok = encode_binary(vectors.subspan(p * dim, dim), codes->signs, codes->block_size,
                              std::span(codes->words).subspan(p * cw, cw));
      if (!ok) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = ok.error();
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (first_error) return std::unexpected(*first_error);
  return codes;
}

// The order of the checks matters: a nonzero dimension makes the expected word count at least 1,
// so the later remainder and division by code_words cannot divide by zero. Empty words pass and
// describe zero points.
LorixResult<BinaryCodes> binary_codes_from_parts(WipedVector<std::uint64_t> words,
                                                 std::uint64_t code_words, VectorData signs,
                                                 std::uint64_t block_size) {
  auto format_error = [](std::string text) {
    return std::unexpected(LorixError::invalid_format(std::move(text)));
  };
  const std::uint64_t dim = signs.size();
  if (dim == 0) return format_error("binary-code dimension must be greater than zero");
  const std::uint64_t expected_words = code_words_for(dim);
  if (code_words != expected_words) {
    return format_error(fmt::format("binary code_words {} must equal ceil({}/64) = {}", code_words,
                                    dim, expected_words));
  }
  if (words.size() % code_words != 0) {
    return format_error(fmt::format("binary code length {} must be divisible by code_words {}",
                                    words.size(), code_words));
  }
  if (words.size() / code_words >= (std::uint64_t{1} << 32)) {
    return std::unexpected(
        LorixError::overflow("binary-code point count exceeds the u32 identifier space"));
  }
  // A power of two shares no bits with itself minus one. Any such divisor is accepted, not just
  // the largest: dimension 96 allows 8 or 32 but not 64.
  if (block_size == 0 || (block_size & (block_size - 1)) != 0 || dim % block_size != 0) {
    return format_error(
        fmt::format("binary block size {} must be a nonzero power of two dividing dimension {}",
                    block_size, dim));
  }
  for (std::uint64_t i = 0; i < dim; ++i) {
    // Neither equality holds for a NaN, so it is rejected too.
    if (!(signs[i] == 1.0f || signs[i] == -1.0f)) {
      return format_error(fmt::format("binary sign for dimension {} must be -1 or 1, got {}", i,
                                      plain_number(signs[i])));
    }
  }
  // For dimension 70 the last word of each point uses its low 6 bits and the mask covers the other
  // 58; the loop visits words 1, 3, 5 and so on. A multiple of 64 has no spare bits, and its shift
  // of 0 would wrongly mask the whole word.
  if (dim % 64 != 0) {
    const std::uint64_t mask = ~std::uint64_t{0} << (dim % 64);
    for (std::size_t last = code_words - 1; last < words.size(); last += code_words) {
      if ((words[last] & mask) != 0) {
        return format_error("binary code sets bits beyond the vector dimension");
      }
    }
  }
  BinaryCodes codes;
  codes.words = std::move(words);
  codes.signs = std::move(signs);
  codes.code_words = code_words;
  codes.block_size = block_size;
  return codes;
}

bool same_binary_codes(const BinaryCodes& a, const BinaryCodes& b) {
  return a.words == b.words && a.code_words == b.code_words && a.block_size == b.block_size &&
         std::equal(a.signs.begin(), a.signs.end(), b.signs.begin(), b.signs.end());
}

}  // namespace keldorn::lorix_ann
