/*
 * Builds platform errors from errno values: the code is mapped to a coarse kind, and the text
 * joins the caller's words with strerror. The raw code is kept beside the kind because several
 * codes share one kind, as EACCES and EROFS do. The mapping never yields NotRegularFile or
 * InvalidData; those need the constructor.
 */
#include "platform/platform_error.h"

#include <cerrno>
#include <cstring>

namespace keldorn::platform {

std::string_view os_error_kind_name(OsErrorKind kind) {
  switch (kind) {
    case OsErrorKind::NotFound:
      return "NotFound";
    case OsErrorKind::PermissionDenied:
      return "PermissionDenied";
    case OsErrorKind::AlreadyExists:
      return "AlreadyExists";
    case OsErrorKind::NotRegularFile:
      return "NotRegularFile";
    case OsErrorKind::IsSymlink:
      return "IsSymlink";
    case OsErrorKind::NoSpace:
      return "NoSpace";
    case OsErrorKind::WouldBlock:
      return "WouldBlock";
    case OsErrorKind::Interrupted:
      return "Interrupted";
    case OsErrorKind::InvalidInput:
      return "InvalidInput";
    case OsErrorKind::InvalidData:
      return "InvalidData";
    case OsErrorKind::OutOfMemory:
      return "OutOfMemory";
    case OsErrorKind::Unsupported:
      return "Unsupported";
    case OsErrorKind::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks a name.
  return "Other";
}

OsErrorKind os_error_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
    // A path component that is not a directory means the full name cannot exist.
    case ENOTDIR:
      return OsErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return OsErrorKind::PermissionDenied;
    case EEXIST:
      return OsErrorKind::AlreadyExists;
    // open reports this for a final symbolic link under O_NOFOLLOW, and also for a chain of too
    // many links.
    case ELOOP:
      return OsErrorKind::IsSymlink;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return OsErrorKind::NoSpace;
    case EAGAIN:
    case EBUSY:
      return OsErrorKind::WouldBlock;
    case EINTR:
      return OsErrorKind::Interrupted;
    case EINVAL:
    case EISDIR:
      return OsErrorKind::InvalidInput;
    case ENOMEM:
      return OsErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP:
      return OsErrorKind::Unsupported;
    default:
      return OsErrorKind::Other;
  }
}

PlatformError PlatformError::from_errno_value(int err, std::string_view what) {
  return PlatformError(os_error_kind_from_errno(err), err,
                       fmt::format("{}: {}", what, std::strerror(err)));
}

std::string PlatformError::os_text() const {
  // Code 0 marks an error made without errno, where strerror would only describe success.
  if (os_code_ == 0) return text_;
  return std::strerror(os_code_);
}

PlatformError PlatformError::from_errno(std::string_view what) {
  return from_errno_value(errno, what);
}

}  // namespace keldorn::platform
