/*
 * Opens a safetensors file, laid out as an eight-byte length, a JSON header and the tensor data,
 * and converts single tensors to f32 on request. Opening feeds the header to an event handler that
 * collects raw entries, then checks each entry's byte range against its shape and type, and
 * finally that the ranges cover the data without gap or overlap. Loading relies on those checks
 * and tests no bounds itself. A file opened as a view borrows its bytes, which must outlive every
 * load; one opened from a buffer owns them.
 */
#include "keldorn-mem/models/safetensors.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

#include "keldorn-sql/json/json_event_reader.h"
#include "platform/system.h"

namespace keldorn::mem {

namespace {

using Result = sql::JsonEventResult;

// This is 4 MiB, compared with the converted f32 size and not the stored one, so a tensor reaches
// it at 1,048,576 elements whatever its dtype.
constexpr std::uint64_t kHugeTensorBytes = std::uint64_t{4} << 20;

std::unexpected<std::string> safetensors_failure(std::string message) {
  return std::unexpected(std::move(message));
}

// One header entry as read, before its values are checked. The flags tell an absent field from an
// empty one: a scalar has the valid shape [], which leaves the vector empty but sets has_shape.
struct RawTensor {
  std::string name;
  std::string dtype;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint64_t> offsets;
  bool has_dtype = false, has_shape = false, has_offsets = false;
};

// The header: {"name": {"dtype": .., "shape": [..], "data_offsets": [b, e]}, ...,
// "__metadata__": {"key": "text", ...}}.
class HeaderHandler final : public sql::JsonEventHandler {
 public:
  // In header order. The last element is the entry being read; key() appends it before any of its
  // values arrive, which is what lets the other methods use back().
  std::vector<RawTensor> tensors;

  Result null_value() override { return unexpected_value("null"); }
  Result bool_value(bool) override { return unexpected_value("a boolean"); }
  Result number_value(std::string_view text) override {
    if (state_ != State::Shape && state_ != State::Offsets) return unexpected_value("a number");
    std::uint64_t v = 0;
    // The whole text must be consumed, so 1.5 and 1e3 are refused although they begin with digits.
    // A minus sign or a value above 64 bits fails in from_chars itself.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) {
      return safetensors_failure(fmt::format("tensor {}: {} is not an unsigned 64-bit integer",
                                             tensors.back().name, text));
    }
    (state_ == State::Shape ? tensors.back().shape : tensors.back().offsets).push_back(v);
    return {};
  }
  Result string_value(std::string_view text) override {
    // Metadata texts are accepted and dropped; other kinds of value there end in unexpected_value.
    if (state_ == State::Metadata) return {};
    if (state_ == State::Tensor && field_ == "dtype") {
      tensors.back().dtype = std::string(text);
      tensors.back().has_dtype = true;
      return {};
    }
    return unexpected_value("a string");
  }
  Result begin_array() override {
    if (state_ == State::Tensor && (field_ == "shape" || field_ == "data_offsets")) {
      state_ = field_ == "shape" ? State::Shape : State::Offsets;
      (field_ == "shape" ? tensors.back().has_shape : tensors.back().has_offsets) = true;
      return {};
    }
    return unexpected_value("an array");
  }
  // An array can begin in the Tensor state alone, so that is the state to return to. A nested
  // array is refused because the state is then Shape or Offsets.
  Result end_array() override {
    state_ = State::Tensor;
    return {};
  }
  Result begin_object() override {
    if (state_ == State::Start) {
      state_ = State::Root;
      return {};
    }
    if (state_ == State::Root) {
      state_ = metadata_next_ ? State::Metadata : State::Tensor;
      return {};
    }
    return unexpected_value("an object");
  }
  Result key(std::string_view k) override {
    if (state_ == State::Root) {
      // names_ also holds "__metadata__", so a second metadata object is refused like a repeated
      // tensor. The search is linear, so the total work grows with the square of the number of
      // names.
      for (const auto& name : names_) {
        if (name == k) return safetensors_failure(fmt::format("duplicate tensor name {}", k));
      }
      names_.emplace_back(k);
      metadata_next_ = k == "__metadata__";
      if (!metadata_next_) {
        tensors.emplace_back();
        tensors.back().name = std::string(k);
      }
      return {};
    }
    if (state_ == State::Metadata) return {};
    if (k != "dtype" && k != "shape" && k != "data_offsets") {
      return safetensors_failure(
          fmt::format("tensor {}: unknown field {}", tensors.back().name, k));
    }
    bool seen = k == "dtype"   ? tensors.back().has_dtype
                : k == "shape" ? tensors.back().has_shape
                               : tensors.back().has_offsets;
    if (seen)
      return safetensors_failure(
          fmt::format("tensor {}: duplicate field {}", tensors.back().name, k));
    // Remembered until the value arrives, since the value events do not carry their key.
    field_ = std::string(k);
    return {};
  }
  Result end_object() override {
    // Fields may come in any order, so completeness can be judged only when the object closes.
    if (state_ == State::Tensor) {
      const auto& t = tensors.back();
      if (!t.has_dtype || !t.has_shape || !t.has_offsets) {
        return safetensors_failure(
            fmt::format("tensor {}: needs dtype, shape and data_offsets", t.name));
      }
    }
    // A tensor or metadata object closes back to Root; closing Root itself ends the header.
    state_ = state_ == State::Root ? State::Done : State::Root;
    return {};
  }

 private:
  // Start goes to Root at the outer brace, and Root to Tensor or Metadata for each entry. Tensor
  // goes to Shape or Offsets for the length of an array and then back.
  enum class State { Start, Root, Tensor, Metadata, Shape, Offsets, Done };

  Result unexpected_value(std::string_view what) {
    if (state_ == State::Start) return safetensors_failure("the header is not a JSON object");
    if (state_ == State::Root) return safetensors_failure("every header entry must be an object");
    if (state_ == State::Metadata) return safetensors_failure("metadata values must be strings");
    return safetensors_failure(fmt::format("tensor {}: unexpected {}", tensors.back().name, what));
  }

  State state_ = State::Start;
  bool metadata_next_ = false;
  std::string field_;
  std::vector<std::string> names_;
};

// Any other dtype makes opening fail, even for a tensor that would never be loaded, because every
// entry is converted there.
std::optional<TensorDtype> dtype_of(std::string_view text) {
  if (text == "F32") return TensorDtype::F32;
  if (text == "F16") return TensorDtype::F16;
  if (text == "BF16") return TensorDtype::BF16;
  return std::nullopt;
}

std::uint64_t dtype_size(TensorDtype d) {
  return d == TensorDtype::F32 ? 4 : 2;
}

std::uint16_t u16_at(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// A bf16 value is the upper half of an f32, so a shift is exact: 0x3F80 becomes 0x3F800000, which
// is 1.0.
float bf16_to_f32(std::uint16_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

// Widens a half float (1 sign, 5 exponent and 10 mantissa bits) without rounding, since every half
// value has an exact f32 form.
float f16_to_f32(std::uint16_t h) {
  std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise the mantissa.
      int e = -1;
      // Shifts until the leading one reaches bit 10, where it becomes the implicit bit and is
      // masked off. For h = 1 this takes ten shifts, e ends at 9 and the exponent field is 103,
      // giving 2^-24.
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400) == 0);
      bits = sign | ((127 - 15 - e) << 23) | ((mant & 0x3FF) << 13);
    }
  } else if (exp == 0x1F) {
    // A zero mantissa is infinity and any other a NaN, whose payload bits are kept.
    bits = sign | 0x7F800000 | (mant << 13);
  } else {
    // Moves the exponent from bias 15 to bias 127: 0x3C00 has exponent 15, which becomes 127, so
    // the result is 1.0.
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  return std::bit_cast<float>(bits);
}

std::string shape_text(std::span<const std::uint64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::expected<SafetensorsFile, std::string> SafetensorsFile::open(ByteBuffer bytes) {
  auto file = open_view(bytes);
  // Moving the buffer keeps its storage, so the view stays on the same bytes.
  if (file) file->owned_ = std::move(bytes);
  return file;
}

std::expected<SafetensorsFile, std::string> SafetensorsFile::open_view(
    std::span<const std::uint8_t> bytes) {
  // Guards both the reading of the length bytes and the subtraction of 8 further down, which would
  // otherwise wrap.
  if (bytes.size() < 8)
    return safetensors_failure("safetensors file is shorter than its 8-byte header length");
  std::uint64_t n = 0;
  // The length is stored lowest byte first, so it is gathered from the last byte down: 2, 1 and
  // six zeros give 258.
  for (int i = 7; i >= 0; --i) n = (n << 8) | bytes[i];
  if (n > kSafetensorsHeaderLimit) {
    return safetensors_failure(
        fmt::format("safetensors header of {} bytes exceeds the limit of {} bytes", n,
                    kSafetensorsHeaderLimit));
  }
  if (n > bytes.size() - 8) {
    return safetensors_failure(fmt::format(
        "safetensors header of {} bytes does not fit a file of {} bytes", n, bytes.size()));
  }
  HeaderHandler handler;
  std::string_view header(reinterpret_cast<const char*>(bytes.data() + 8), n);
  if (auto r = sql::read_json_events(header, handler); !r) {
    return safetensors_failure(fmt::format("invalid safetensors header: {}", r.error().text()));
  }
  SafetensorsFile file;
  file.data_start_ = 8 + n;
  const std::uint64_t data_size = bytes.size() - file.data_start_;
  for (auto& raw : handler.tensors) {
    auto dtype = dtype_of(raw.dtype);
    if (!dtype)
      return safetensors_failure(
          fmt::format("tensor {} has the unsupported dtype {}", raw.name, raw.dtype));
    if (raw.offsets.size() != 2)
      return safetensors_failure(
          fmt::format("tensor {}: data_offsets must hold two values", raw.name));
    // Starting at 1 makes an empty shape a scalar of one element. The shape [2, 3] in F16 gives 6
    // elements, so its range must span 12 bytes.
    std::uint64_t elements = 1;
    for (std::uint64_t d : raw.shape) {
      // Dividing tests for overflow before it happens, and d != 0 keeps the division defined. Once
      // a zero dimension has made the count 0, it stays 0.
      if (d != 0 && elements > UINT64_MAX / d)
        return safetensors_failure(fmt::format("tensor {}: element count overflows", raw.name));
      elements *= d;
    }
    std::uint64_t size = dtype_size(*dtype);
    if (elements > UINT64_MAX / size)
      return safetensors_failure(fmt::format("tensor {}: byte length overflows", raw.name));
    // The first test keeps the difference taken below from wrapping; the second keeps load()
    // inside the buffer.
    if (raw.offsets[1] < raw.offsets[0] || raw.offsets[1] > data_size) {
      return safetensors_failure(
          fmt::format("tensor {}: data_offsets [{}, {}] lie outside the {} data bytes", raw.name,
                      raw.offsets[0], raw.offsets[1], data_size));
    }
    if (raw.offsets[1] - raw.offsets[0] != elements * size) {
      return safetensors_failure(fmt::format("tensor {}: {} bytes for shape {} of {} need {}",
                                             raw.name, raw.offsets[1] - raw.offsets[0],
                                             shape_text(raw.shape), raw.dtype, elements * size));
    }
    file.tensors_.push_back(TensorInfo{std::move(raw.name), *dtype, std::move(raw.shape),
                                       raw.offsets[0], raw.offsets[1]});
  }
  // The pointers refer into file.tensors_, which must not grow from here on.
  std::vector<const TensorInfo*> by_offset;
  for (const auto& t : file.tensors_) by_offset.push_back(&t);
  // Ties are broken by end so that an empty tensor comes first: with [8, 8] and [8, 20], the other
  // order would move at to 20 and then refuse the empty one.
  std::sort(by_offset.begin(), by_offset.end(), [](const TensorInfo* a, const TensorInfo* b) {
    return a->begin != b->begin ? a->begin < b->begin : a->end < b->end;
  });
  // The end of the data covered so far. Ranges [0, 12] and [12, 20] move it to 12 and then 20; a
  // gap or an overlap shows as a begin that differs from it.
  std::uint64_t at = 0;
  for (const TensorInfo* t : by_offset) {
    if (t->begin != at) {
      return safetensors_failure(fmt::format(
          "tensor {} starts at data byte {}, not at {}: tensors must be contiguous and not overlap",
          t->name, t->begin, at));
    }
    at = t->end;
  }
  if (at != data_size)
    return safetensors_failure(
        fmt::format("safetensors data has {} bytes; the tensors cover {}", data_size, at));
  file.bytes_ = bytes;
  return file;
}

// Searches linearly and returns null for an unknown name. The pointer refers into this file's
// tensor list and is not owned by the caller.
const TensorInfo* SafetensorsFile::find(std::string_view name) const {
  for (const auto& t : tensors_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::expected<Tensor, std::string> SafetensorsFile::load(std::string_view name) const {
  const TensorInfo* t = find(name);
  if (t == nullptr) return safetensors_failure(fmt::format("cannot find tensor {}", name));
  // Tensor offsets count from the first data byte, after the length and the header, hence
  // data_start_.
  const std::uint8_t* p = bytes_.data() + data_start_ + t->begin;
  std::uint64_t count = (t->end - t->begin) / dtype_size(t->dtype);
  Tensor out{t->shape, FloatBuffer(count)};
  // A large tensor is filled once, straight after its allocation: huge pages make that
  // first touch several times cheaper.
  if (count * sizeof(float) >= kHugeTensorBytes) {
    platform::advise_huge_pages(
        {reinterpret_cast<std::uint8_t*>(out.values.data()), count * sizeof(float)});
  }
  // The data is stored lowest byte first, so on a little-endian machine f32 values can be copied
  // as they are. Other machines and the 16-bit types go through the loop below.
  if (t->dtype == TensorDtype::F32 && std::endian::native == std::endian::little) {
    // An empty tensor has no storage to copy into (memcpy takes no null pointer).
    if (count != 0) std::memcpy(out.values.data(), p, count * sizeof(float));
    return out;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    switch (t->dtype) {
      case TensorDtype::F32: {
        std::uint32_t bits = 0;
        // Assembles the value byte by byte, which gives the right bits whatever the machine's byte
        // order.
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | p[i * 4 + b];
        out.values[i] = std::bit_cast<float>(bits);
        break;
      }
      case TensorDtype::F16:
        out.values[i] = f16_to_f32(u16_at(p + i * 2));
        break;
      case TensorDtype::BF16:
        out.values[i] = bf16_to_f32(u16_at(p + i * 2));
        break;
    }
  }
  return out;
}

}  // namespace keldorn::mem
