// The one error of every embedding and re-ranking call: the caller's cancellation
// flag was seen set, or the model pipeline failed with a message of its own.
#pragma once

#include <fmt/format.h>

#include <string>

namespace keldorn::mem {

enum class EmbeddingErrorKind { Interrupted, Backend };

class EmbeddingError {
 public:
  static EmbeddingError interrupted() {
    return EmbeddingError(EmbeddingErrorKind::Interrupted, {});
  }
  static EmbeddingError backend(std::string message) {
    return EmbeddingError(EmbeddingErrorKind::Backend, std::move(message));
  }

  EmbeddingErrorKind kind() const { return kind_; }
  // The backend's own text; empty for Interrupted.
  const std::string& message() const { return message_; }
  std::string display() const;

 private:
  EmbeddingError(EmbeddingErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  EmbeddingErrorKind kind_;
  std::string message_;
};

}  // namespace keldorn::mem

template <>
struct fmt::formatter<keldorn::mem::EmbeddingError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::mem::EmbeddingError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
