/*
 * Keeps one shared buffer alive through a movable builder: the constructor takes a reference,
 * blob, text and vector hand the owner on with a part's address and length, and the destructor
 * drops the builder's own reference. Default-built and moved-from objects have a null owner, which
 * the destructor and move assignment skip.
 */
#include "keldorn-sql/types/shared_bytes.h"

#include <utility>

namespace keldorn::sql {

SharedBytes::SharedBytes(std::size_t size) : size_(size) {
  void* payload = nullptr;
  owner_ = Value::allocate_shared_buffer(size, &payload);
  data_ = static_cast<std::uint8_t*>(payload);
}

SharedBytes::SharedBytes(SharedBytes&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
  if (this == &other) return *this;
  // The old reference is dropped before the pointer is overwritten; the self-check above keeps a
  // self-move from dropping the buffer it still uses.
  if (owner_ != nullptr) Value::drop_shared(owner_);
  owner_ = std::exchange(other.owner_, nullptr);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

SharedBytes::~SharedBytes() {
  if (owner_ != nullptr) Value::drop_shared(owner_);
}

Value SharedBytes::blob(std::span<const std::uint8_t> part) const {
  if (part.size() <= Value::kInlineCapacity) return Value::blob(part);
  return Value::share_bytes(ValueTag::Blob, owner_, part.data(), part.size());
}

Value SharedBytes::text(std::string_view part) const {
  if (part.size() <= Value::kInlineCapacity) return Value::text(part);
  return Value::share_bytes(ValueTag::Text, owner_, part.data(), part.size());
}

Value SharedBytes::vector(std::span<const float> part) const {
  // The length passed on counts floats, not bytes: a part of 3 floats passes 3, though it spans 12
  // bytes.
  return Value::share_bytes(ValueTag::Vector, owner_, part.data(), part.size());
}

}  // namespace keldorn::sql
