// A fixed-capacity buffer for secrets: key material, passphrases and opened plaintext.
// Its storage is allocated once and never moves or grows, so no unwiped copy is left
// behind the way a growing std::vector or std::string leaves one; it is wiped when
// cleared or destroyed. Copies are explicit (`clone`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace keldorn::crypto {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  // An empty buffer that can hold up to `capacity` bytes.
  explicit SecretBuffer(std::size_t capacity);
  // A buffer holding exactly `bytes`.
  static SecretBuffer from(std::span<const std::uint8_t> bytes);
  static SecretBuffer from(std::string_view text);
  // A buffer of `size` zero bytes, full to capacity.
  static SecretBuffer zeros(std::size_t size);

  ~SecretBuffer();
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  SecretBuffer clone() const;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  // Appends; returns false (changing nothing) when the bytes would exceed the capacity.
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);
  // Sets the size within the capacity; new bytes are zero.
  [[nodiscard]] bool resize(std::size_t size);
  // Wipes the contents and sets the size to zero; the capacity stays.
  void clear();

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace keldorn::crypto
