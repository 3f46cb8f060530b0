/*
 * Opens libcurl at run time and hands out one shared table of its functions. The first call to
 * curl_library does the opening, binding and global set-up; later calls get the stored table or
 * the stored error.
 */
#include "keldorn-mcp/model_cache/curl_library.h"

#include <fmt/format.h>

#include "platform/shared_library.h"

namespace keldorn::mcp {

namespace {

std::expected<CurlLibrary, std::string> open_curl() {
  auto library = platform::SharedLibrary::open(KELDORN_CURL_SONAME);
  if (!library) return std::unexpected(library.error().message());
  decltype(&curl_global_init) global_init = nullptr;
  CurlLibrary curl;
  // All binds run while the list is built; the loop then reports the first failure in list order.
  for (auto bound : {
           library->bind("curl_global_init", global_init),
           library->bind("curl_easy_init", curl.easy_init),
           library->bind("curl_easy_cleanup", curl.easy_cleanup),
           library->bind("curl_easy_setopt", curl.easy_setopt),
           library->bind("curl_easy_perform", curl.easy_perform),
           library->bind("curl_easy_getinfo", curl.easy_getinfo),
           library->bind("curl_easy_strerror", curl.easy_strerror),
           library->bind("curl_version_info", curl.version_info),
       }) {
    if (!bound) return std::unexpected(bound.error().message());
  }
  // Comes after the bind check, since both global_init and easy_strerror are called here.
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return std::unexpected(
        fmt::format("cannot set up {}: {}", library->name(), curl.easy_strerror(rc)));
  }
  return curl;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  // Concurrent first callers wait for one initialisation, so open_curl runs once.
  static const std::expected<CurlLibrary, std::string> opened = open_curl();
  if (!opened) return std::unexpected(opened.error());
  return &*opened;
}

}  // namespace keldorn::mcp
