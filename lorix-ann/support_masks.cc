/*
 * Builds a bitmap of nonzero components for each point of a cosine store, and inverted lists from
 * each component to the points holding it and their values. The bitmaps are filled first and then
 * drive two passes, one counting list lengths and one placing entries. A store that is not cosine,
 * is empty, is too dense or runs out of memory here yields empty masks.
 */
#include "lorix-ann/support_masks.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

namespace keldorn::lorix_ann {

namespace {

bool nonzero(float x) {
  // Dropping the sign bit makes -0.0 count as zero, while NaN counts as nonzero.
  return (std::bit_cast<std::uint32_t>(x) & 0x7fffffffu) != 0;
}

}  // namespace

void support_of(std::span<const float> values, std::span<std::uint64_t> out) {
  std::size_t i = 0;
  // Component 70 lands in bit 6 of word 1; words past the end of the values become 0.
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
  std::vector<std::uint64_t> filled;  // per component: where its next point goes
  try {
    masks.points_with.assign(store.dim, 0);
    masks.starts.assign(store.dim + 1, 0);
    masks.postings.resize(nonzeros);
    masks.values.resize(nonzeros);
    filled.resize(store.dim);
  } catch (const std::bad_alloc&) {
    return SupportMasks{};
  }
  auto each_component = [&](std::uint64_t p, auto visit) {
    for (std::uint64_t w = 0; w < words; ++w) {
      // Clearing the lowest set bit each time visits components in ascending order, at a cost that
      // follows the nonzeros.
      for (std::uint64_t bits = masks.bits[p * words + w]; bits != 0; bits &= bits - 1) {
        visit(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
      }
    }
  };
  for (std::uint64_t p = 0; p < store.n; ++p) {
    each_component(p, [&](std::uint64_t i) { ++masks.points_with[i]; });
  }
  for (std::uint64_t i = 0; i < store.dim; ++i) {
    // Running totals: counts 2, 0, 3 give starts 0, 2, 2, 5, so list i spans starts[i] to starts[i
    // + 1].
    masks.starts[i + 1] = masks.starts[i] + masks.points_with[i];
  }
  // Points in ascending order fill each list in ascending order.
  std::copy(masks.starts.begin(), masks.starts.end() - 1, filled.begin());
  for (std::uint64_t p = 0; p < store.n; ++p) {
    const auto row = store.row(p);
    each_component(p, [&](std::uint64_t i) {
      // The value goes in before the postings line advances the slot, keeping both arrays aligned.
      masks.values[filled[i]] = row[i];
      masks.postings[filled[i]++] = static_cast<std::uint32_t>(p);
    });
  }
  masks.words = words;
  return masks;
}

}  // namespace keldorn::lorix_ann
