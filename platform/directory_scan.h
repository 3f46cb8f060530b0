// One pass over the entries of a directory, for the listings built on it. The visitor
// sees each entry but "." and ".." in the order the directory yields them; the first
// error, the listing's or the visitor's, ends the pass.
#pragma once

#include <dirent.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/platform_error.h"

namespace keldorn::platform {

template <typename Visit>
PlatformResult<void> scan_directory(const std::string& path, Visit&& visit) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    return std::unexpected(PlatformError::from_errno(fmt::format("cannot list {}", path)));
  }
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return std::unexpected(PlatformError::from_errno(fmt::format("cannot list {}", path)));
      }
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (PlatformResult<void> r = visit(*entry); !r) return r;
  }
}

}  // namespace keldorn::platform
