/*
 * Storage comes from a single allocation in the constructor, and the factories, `clone` and the
 * moves build on it or hand it over. The later methods rely on `size_` never exceeding
 * `capacity_`, and on a zero capacity meaning a null pointer.
 */
#include "keldorn-crypto/secret_buffer.h"

#include <cstring>
#include <utility>

#include "keldorn-crypto/secure_memory.h"

namespace keldorn::crypto {

SecretBuffer::SecretBuffer(std::size_t capacity)
    : data_(capacity ? std::make_unique<std::uint8_t[]>(capacity) : nullptr), capacity_(capacity) {}

SecretBuffer SecretBuffer::from(std::span<const std::uint8_t> bytes) {
  SecretBuffer b(bytes.size());
  if (!bytes.empty()) std::memcpy(b.data_.get(), bytes.data(), bytes.size());
  b.size_ = bytes.size();
  return b;
}

SecretBuffer SecretBuffer::from(std::string_view text) {
  return from(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecretBuffer SecretBuffer::zeros(std::size_t size) {
  SecretBuffer b(size);
  // No fill is needed: `make_unique` for an array value-initializes its bytes to zero.
  b.size_ = size;
  return b;
}

SecretBuffer::~SecretBuffer() {
  secure_wipe(data_.get(), capacity_);
}

// Zeroing the source's counts matches its now null pointer, so its destructor wipes nothing and a
// non-empty append to it is refused.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    // Must precede the pointer move, which frees the old block without wiping it.
    secure_wipe(data_.get(), capacity_);
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBuffer SecretBuffer::clone() const {
  SecretBuffer b(capacity_);
  if (size_) std::memcpy(b.data_.get(), data_.get(), size_);
  b.size_ = size_;
  return b;
}

bool SecretBuffer::append(std::span<const std::uint8_t> bytes) {
  // Subtracting cannot underflow, while adding the sizes could wrap. With capacity 32 and size 30,
  // 3 bytes exceed the 2 left and are refused.
  if (bytes.size() > capacity_ - size_) return false;
  if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

bool SecretBuffer::resize(std::size_t size) {
  if (size > capacity_) return false;
  if (size > size_) {
    std::memset(data_.get() + size_, 0, size - size_);
  } else {
    secure_wipe(data_.get() + size, size_ - size);
  }
  size_ = size;
  return true;
}

void SecretBuffer::clear() {
  secure_wipe(data_.get(), size_);
  size_ = 0;
}

}  // namespace keldorn::crypto
