/*
 * Builds the display text, prefixing a backend message and using fixed words for an interruption.
 */
#include "keldorn-mem/models/embedding_error.h"

namespace keldorn::mem {

std::string EmbeddingError::display() const {
  if (kind_ == EmbeddingErrorKind::Interrupted) return "embedding operation interrupted";
  return fmt::format("embedding backend error: {}", message_);
}

}  // namespace keldorn::mem
