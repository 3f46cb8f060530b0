// libcurl, opened on the first download rather than linked: with its TLS, HTTP/2, LDAP,
// SSH and Kerberos dependencies it is some thirty shared objects, whose loading and
// constructors cost every start of the server tens of milliseconds although only the
// pull command ever makes a request. The library is opened, its global state set up and
// its functions bound once per process; the table stays valid to the end.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace keldorn::mcp {

struct CurlLibrary {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_version_info) version_info = nullptr;
};

// The bound library; the error names the library or the function that is missing, or
// says that its global set-up failed. A failure is remembered, not retried.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace keldorn::mcp
