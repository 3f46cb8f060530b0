// A safetensors weights file held in memory: an 8-byte little-endian header length, a
// JSON header naming each tensor's dtype, shape and byte range, then the data. The
// layout is checked whole before any tensor is read: the header fits the file and is
// at most 100 MiB, names are unique, every byte range has exactly the length its shape
// and dtype give (overflow checked), and the ranges tile the data without gaps or
// overlaps. F32, F16 and BF16 tensors are read as f32; other dtypes are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/byte_buffer.h"

namespace keldorn::mem {

inline constexpr std::uint64_t kSafetensorsHeaderLimit = 100ull << 20;

enum class TensorDtype { F32, F16, BF16 };

struct TensorInfo {
  std::string name;
  TensorDtype dtype;
  std::vector<std::uint64_t> shape;
  // Within the data that follows the header.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

struct Tensor {
  std::vector<std::uint64_t> shape;
  FloatBuffer values;
};

class SafetensorsFile {
 public:
  // Takes the file's bytes; fails with a description of the first layout fault.
  static std::expected<SafetensorsFile, std::string> open(ByteBuffer bytes);
  // The same over a copy of the bytes.
  static std::expected<SafetensorsFile, std::string> open(const std::vector<std::uint8_t>& bytes) {
    return open(ByteBuffer(bytes.begin(), bytes.end()));
  }
  // Reads the bytes in place; they must outlive the file.
  static std::expected<SafetensorsFile, std::string> open_view(std::span<const std::uint8_t> bytes);

  const std::vector<TensorInfo>& tensors() const { return tensors_; }
  const TensorInfo* find(std::string_view name) const;
  // The named tensor converted to f32.
  std::expected<Tensor, std::string> load(std::string_view name) const;

 private:
  ByteBuffer owned_;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t data_start_ = 0;
  std::vector<TensorInfo> tensors_;
};

// "[2, 3]".
std::string shape_text(std::span<const std::uint64_t> shape);

float f16_to_f32(std::uint16_t bits);
float bf16_to_f32(std::uint16_t bits);

}  // namespace keldorn::mem
