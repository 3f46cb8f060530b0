#include "lorix-ann/support_masks.h"

#include <algorithm>
#include <bit>
#include <new>

namespace keldorn::lorix_ann {

namespace {

bool nonzero(float x) {
  return (std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) != 0;
}

}  // namespace

void support_of(std::span<const float> values, std::span<std::uint64_t> out) {
  std::size_t i = 0;
  for (std::uint64_t& word : out) {
    std::uint64_t bits = 0;
    const std::size_t end = std::min(values.size(), i + 64);
    for (std::size_t bit = 0; i < end; ++i, ++bit) {
      bits |= static_cast<std::uint64_t>(nonzero(values[i])) << bit;
    }
    word = bits;
  }
}

SupportMasks build_support_masks(const PointStore& store, LorixMetric metric) {
  SupportMasks masks;
  if (metric != LorixMetric::Cosine || store.n == 0 || store.dim == 0) return masks;
  const std::uint64_t words = (store.dim + 63) / 64;
  try {
    masks.bits.resize(store.n * words);
  } catch (const std::bad_alloc&) {
    return SupportMasks{};
  } catch (const std::length_error&) {
    return SupportMasks{};
  }
  std::uint64_t nonzeros = 0;
  for (std::uint64_t p = 0; p < store.n; ++p) {
    const std::span<std::uint64_t> row(masks.bits.data() + p * words, words);
    support_of(store.row(p), row);
    for (const std::uint64_t word : row)
      nonzeros += static_cast<std::uint64_t>(std::popcount(word));
  }
  if (nonzeros > store.vectors.size() / 4) return SupportMasks{};
  try {
    masks.points_with.assign(store.dim, 0);
  } catch (const std::bad_alloc&) {
    return SupportMasks{};
  }
  for (std::uint64_t p = 0; p < store.n; ++p) {
    for (std::uint64_t w = 0; w < words; ++w) {
      for (std::uint64_t bits = masks.bits[p * words + w]; bits != 0; bits &= bits - 1) {
        ++masks.points_with[w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits))];
      }
    }
  }
  masks.words = words;
  return masks;
}

}  // namespace keldorn::lorix_ann
