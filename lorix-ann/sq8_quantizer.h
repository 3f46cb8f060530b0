// SQ8: one byte per vector component, code c of dimension j standing for
// c * scales[j] + mins[j]. Training is deterministic (the same points give the same
// bytes), which lets a rebuild compare persisted codes with freshly trained ones.
#pragma once

#include <cstdint>

#include "lorix-ann/lorix_error.h"
#include "lorix-ann/point_store.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

struct Sq8Quantizer {
  WipedVector<std::uint8_t> codes;  // n x dim, point-major; empty without codes
  VectorData mins;
  VectorData scales;
  std::uint64_t dim = 0;

  std::uint64_t point_count() const { return dim == 0 ? 0 : codes.size() / dim; }
  const std::uint8_t* point_codes(std::uint64_t p) const { return codes.data() + p * dim; }
};

Sq8Quantizer train_sq8(const PointStore& store);
// No codes, mins 0, scales 1; made through sq8_from_parts, so dim 0 is refused.
LorixResult<Sq8Quantizer> empty_sq8(std::uint64_t dim);
LorixResult<Sq8Quantizer> sq8_from_parts(WipedVector<std::uint8_t> codes, VectorData mins,
                                         VectorData scales, std::uint64_t dim);

// Same code bytes and numerically equal mins and scales.
bool same_sq8(const Sq8Quantizer& a, const Sq8Quantizer& b);

}  // namespace keldorn::lorix_ann
