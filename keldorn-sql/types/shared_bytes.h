// One buffer that many byte-string values share. Its owner fills the bytes first, then
// takes values of parts of them, each holding a reference to the whole buffer: a batch
// of large values costs one allocation and one free instead of one each, and no copy.
// The buffer goes with the last of the builder and its values. The bytes must not
// change once a value of them is taken (values are immutable); a part of at most
// Value::kInlineCapacity bytes is copied into its value, as every short payload is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class SharedBytes {
 public:
  SharedBytes() noexcept = default;
  explicit SharedBytes(std::size_t size);
  SharedBytes(SharedBytes&& other) noexcept;
  SharedBytes& operator=(SharedBytes&& other) noexcept;
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;
  ~SharedBytes();

  // The whole buffer, for filling before any value is taken.
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  // Values of a part of bytes(), which must lie inside it: a Blob, a Text (UTF-8, not
  // checked here), and a Vector of floats (aligned for float, shared at any length, as
  // every vector is).
  Value blob(std::span<const std::uint8_t> part) const;
  Value text(std::string_view part) const;
  Value vector(std::span<const float> part) const;

 private:
  detail::SharedHeader* owner_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace keldorn::sql
