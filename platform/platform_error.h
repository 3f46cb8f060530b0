// The error every platform call returns: the OS error kind, the raw errno and a
// readable text naming the operation and the path. The storage layer wraps it as its
// `Io` kind ("I/O error: {}"), so the text is written to read well inside that.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>

namespace keldorn::platform {

enum class OsErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  NotRegularFile,
  IsSymlink,
  NoSpace,
  WouldBlock,
  Interrupted,
  InvalidInput,
  // Stored or received bytes that break the format they should follow.
  InvalidData,
  OutOfMemory,
  Unsupported,
  Other,
};

std::string_view os_error_kind_name(OsErrorKind kind);

class PlatformError {
 public:
  PlatformError(OsErrorKind kind, int os_code, std::string text)
      : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

  // From the current errno after a failed call: "{what}: {strerror}".
  static PlatformError from_errno(std::string_view what);
  static PlatformError from_errno_value(int err, std::string_view what);

  OsErrorKind kind() const { return kind_; }
  int os_code() const { return os_code_; }
  const std::string& message() const { return text_; }
  // The operating system's own text for the error code alone (strerror), for messages
  // that name the operation and the path themselves; the whole message when there is
  // no code.
  std::string os_text() const;

 private:
  OsErrorKind kind_;
  int os_code_;
  std::string text_;
};

template <typename T>
using PlatformResult = std::expected<T, PlatformError>;

OsErrorKind os_error_kind_from_errno(int err);

}  // namespace keldorn::platform

template <>
struct fmt::formatter<keldorn::platform::PlatformError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::platform::PlatformError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
