// A cell whose value is in use by any number of readers or by one writer at a time.
// It guards against re-entrant use on the connection's own thread, not against other
// threads: a writer meeting any use, a reader meeting a writer, or a reader count
// that would overflow is an internal error, answered as a value.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

template <class T>
class UseGuarded {
 public:
  class Shared {
   public:
    explicit Shared(const UseGuarded& cell) : cell_(&cell) { ++cell_->uses_; }
    Shared(Shared&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
      if (cell_) --cell_->uses_;
    }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    const UseGuarded* cell_;
  };

  class Exclusive {
   public:
    explicit Exclusive(UseGuarded& cell) : cell_(&cell) { cell_->uses_ = kWriter; }
    Exclusive(Exclusive&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive() {
      if (cell_) cell_->uses_ = 0;
    }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    UseGuarded* cell_;
  };

  UseGuarded() = default;
  explicit UseGuarded(T value) : value_(std::move(value)) {}
  // A copy or move takes the value only; the new cell is not in use.
  UseGuarded(const UseGuarded& other) : value_(other.value_) {}
  UseGuarded(UseGuarded&& other) noexcept : value_(std::move(other.value_)) {}
  UseGuarded& operator=(const UseGuarded& other) {
    value_ = other.value_;
    return *this;
  }
  UseGuarded& operator=(UseGuarded&& other) noexcept {
    value_ = std::move(other.value_);
    return *this;
  }

  SqlResult<Shared> shared() const {
    if (uses_ == kWriter) {
      return std::unexpected(
          SqlError::invalid_value("catalog cell is in exclusive use (internal error)"));
    }
    if (uses_ == std::numeric_limits<std::int64_t>::max()) {
      return std::unexpected(
          SqlError::invalid_value("catalog cell has too many readers (internal error)"));
    }
    return Shared(*this);
  }

  SqlResult<Exclusive> exclusive() {
    if (uses_ != 0) {
      return std::unexpected(
          SqlError::invalid_value("catalog cell is already in use (internal error)"));
    }
    return Exclusive(*this);
  }

  bool in_use() const { return uses_ != 0; }

 private:
  static constexpr std::int64_t kWriter = -1;
  T value_{};
  mutable std::int64_t uses_ = 0;
};

}  // namespace keldorn::sql
