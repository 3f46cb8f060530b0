#include "lorix-ann/lorix_error.h"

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
  return "Unknown";
}

// A Rust-style debug string literal: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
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
  if (alternate) {
    return fmt::format("{}(\n    {},\n)", variant_name(kind_), quoted(message_));
  }
  return fmt::format("{}({})", variant_name(kind_), quoted(message_));
}

}  // namespace keldorn::lorix_ann
