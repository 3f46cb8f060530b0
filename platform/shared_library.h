// A shared library opened where it is first needed instead of by the program loader,
// for dependencies that only some commands use: loading them at start-up costs every
// run their relocations, page faults and constructors. A library stays loaded for the
// rest of the process once opened (their global state, such as atexit handlers, is not
// safe to unload), so the handle and every symbol taken from it stay valid. Opening and
// looking up are safe from any thread.
#pragma once

#include <string>

#include "platform/platform_error.h"

namespace keldorn::platform {

class SharedLibrary {
 public:
  // Opens the library by its file name (its soname, as the loader searches for it),
  // resolving all its symbols now; the error quotes the loader's text.
  static PlatformResult<SharedLibrary> open(const std::string& name);

  // The address of an exported function or variable; an error when it has none.
  PlatformResult<void*> symbol(const char* name) const;

  // Looks up a function into a pointer of its own type.
  template <typename Function>
  PlatformResult<void> bind(const char* name, Function*& out) const {
    auto address = symbol(name);
    if (!address) return std::unexpected(std::move(address.error()));
    out = reinterpret_cast<Function*>(*address);
    return {};
  }

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_;
  std::string name_;
};

}  // namespace keldorn::platform
