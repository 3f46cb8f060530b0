/*
 * Renders an error as text, either as a kind prefix with the raw message or as a variant name with
 * the message quoted.
 */
#include "lorix-ann/lorix_error.h"

#include "keldorn-base/debug_quoted.h"

namespace keldorn::lorix_ann {

namespace {

const char* variant_name(LorixErrorKind kind) {
  switch (kind) {
    case LorixErrorKind::InvalidInput:
      return "InvalidInput";
    case LorixErrorKind::InvalidFormat:
      return "InvalidFormat";
    case LorixErrorKind::Overflow:
      return "Overflow";
  }
  // Reached only by a kind value outside the enumerators; the switch has no default.
  return "Unknown";
}

}  // namespace

std::string LorixError::display() const {
  switch (kind_) {
    case LorixErrorKind::InvalidInput:
      return "invalid input: " + message_;
    case LorixErrorKind::InvalidFormat:
      return "invalid format: " + message_;
    case LorixErrorKind::Overflow:
      return "overflow: " + message_;
  }
  return message_;
}

std::string LorixError::debug(bool alternate) const {
  // The alternate form puts the message on its own line with a trailing comma.
  if (alternate) {
    return fmt::format("{}(\n    {},\n)", variant_name(kind_), base::debug_quoted(message_));
  }
  return fmt::format("{}({})", variant_name(kind_), base::debug_quoted(message_));
}

}  // namespace keldorn::lorix_ann
