/*
 * Loads a library with dlopen and looks up its symbols with dlsym, turning null results into
 * errors with the loader's text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace keldorn::platform {

namespace {

// The loader's own text for the last failure; dlerror is per thread.
std::string loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

PlatformResult<SharedLibrary> SharedLibrary::open(const std::string& name) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the symbols from resolving references in libraries loaded later.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(PlatformError(OsErrorKind::NotFound, 0,
                                         fmt::format("cannot load {}: {}", name, loader_error())));
  }
  return SharedLibrary(handle, name);
}

PlatformResult<void*> SharedLibrary::symbol(const char* name) const {
  (void)::dlerror();
  // The loader's pending error was cleared first, so any text quoted below belongs to this lookup.
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    return std::unexpected(
        PlatformError(OsErrorKind::NotFound, 0,
                      fmt::format("{} has no symbol {}: {}", name_, name, loader_error())));
  }
  return address;
}

}  // namespace keldorn::platform
