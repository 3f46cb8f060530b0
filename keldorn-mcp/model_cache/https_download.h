// One HTTPS GET with the body streamed to a sink, over a freshly built libcurl handle:
// TLS 1.2-1.3 with peer and host checks, at most 5 redirects and all of them https, no
// proxy, gzip decoded before the sink sees the bytes, a 30 s connect timeout and a stall
// timeout. The raw Content-Length is handed over as the server sent it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "keldorn-mcp/model_cache/pull_settings.h"

namespace keldorn::mcp {

struct DownloadSink {
  // Called once, before the first body byte (or at the end of an empty body), with the
  // final response's raw Content-Length value when it had one.
  std::function<std::expected<void, std::string>(const std::optional<std::string>& content_length)>
      start;
  // One piece of the decoded body; an error stops the transfer and is returned as is.
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t> chunk)> chunk;
};

// Fails with "GET {url}: {text}" when the request fails (connection, TLS, redirects, a
// status of 400 or above), "read {url}: {text}" when the body breaks off or stalls, or
// the sink's own error.
std::expected<void, std::string> https_download(const std::string& url,
                                                const PullSettings& settings, DownloadSink& sink);

// The host name of an address: "https://host:443/x" -> "host".
std::string url_host(const std::string& url);

}  // namespace keldorn::mcp
