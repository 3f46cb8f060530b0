/*
 * Runs one libcurl transfer and passes its decoded body to the caller's sink. During easy_perform
 * libcurl calls on_header for header lines and on_body for pieces of data, and both share one
 * Transfer on the stack of https_download. on_header keeps what the current response declared;
 * on_body uses it to start the sink and to find the end of the body. Afterwards https_download
 * turns libcurl's result and the Transfer's flags into success or one error text.
 */
#include "keldorn-mcp/model_cache/https_download.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-mcp/model_cache/curl_library.h"

namespace keldorn::mcp {

namespace {

// A new status line resets content_length, encoded and final_headers_done and sets http1 afresh;
// the other fields run through the whole transfer.
struct Transfer {
  DownloadSink* sink = nullptr;
  // Of the response whose headers are being read (each redirect starts a new one).
  std::optional<std::string> content_length;
  bool http1 = false;
  bool encoded = false;
  bool final_headers_done = false;
  bool started = false;
  std::uint64_t delivered = 0;
  // An HTTP/1 identity body ends at its declared length, even when the server keeps
  // the connection open (Content-Length is otherwise not used for framing, so that a
  // malformed value does not fail the download).
  bool ended_at_length = false;
  std::optional<std::string> sink_error;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A plain non-zero decimal length, as framing needs it (a "+" sign is tolerated); a
// zero is not trusted to mean an empty body.
std::optional<std::uint64_t> declared_length(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view s = *raw;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: with v at 1844674407370955161 a next digit of 5 just
    // fits, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v == 0) return std::nullopt;
  return v;
}

// Returns the full line length even for lines it ignores, because libcurl treats any other count
// as an error and aborts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A status line opens a new response, so the length and encoding of a redirect are not applied
  // to its target.
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();
    t->encoded = false;
    t->final_headers_done = false;
    t->http1 = line.starts_with("HTTP/1.");
    return line.size();
  }
  if (trim(line).empty()) {
    t->final_headers_done = true;
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = trim(line.substr(0, colon));
  std::string_view value = trim(line.substr(colon + 1));
  if (base::ascii_iequals(name, "content-length")) {
    t->content_length = std::string(value);
  } else if (base::ascii_iequals(name, "content-encoding")) {
    t->encoded = !base::ascii_iequals(value, "identity");
  }
  return line.size();
}

bool start_body(Transfer& t) {
  if (t.started) return true;
  // Set before the call, so a sink whose start failed is not started again.
  t.started = true;
  if (auto r = t.sink->start(t.content_length); !r) {
    t.sink_error = r.error();
    return false;
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Returning 0 for a non-empty piece makes libcurl stop with CURLE_WRITE_ERROR; sink_error keeps
  // the real reason for https_download.
  if (!start_body(*t)) return 0;
  std::optional<std::uint64_t> limit;
  // With gzip the declared length counts compressed bytes while delivered counts decoded ones, so
  // no limit applies then.
  if (t->http1 && !t->encoded) limit = declared_length(t->content_length);
  std::size_t take = n;
  // With a length of 100, 90 delivered and 30 arriving, take becomes 10. The stop below keeps
  // delivered from passing the limit, so the subtraction can't wrap.
  if (limit && t->delivered + take > *limit) take = static_cast<std::size_t>(*limit - t->delivered);
  if (take > 0) {
    auto r = t->sink->chunk({reinterpret_cast<const std::uint8_t*>(data), take});
    if (!r) {
      t->sink_error = r.error();
      return 0;
    }
    t->delivered += take;
  }
  if (limit && t->delivered == *limit) {
    t->ended_at_length = true;
    return 0;
  }
  return n;
}

}  // namespace

std::string url_host(const std::string& url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
    rest.remove_prefix(scheme + 3);
  // The path is cut off first, so an '@' or ':' in it can't be taken for user information or a
  // port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // A bracketed IPv6 host contains colons itself, so it is cut after the closing bracket, which
  // stays in the result.
  if (rest.starts_with("[")) return std::string(rest.substr(0, rest.find(']') + 1));
  return std::string(rest.substr(0, rest.find(':')));
}

std::expected<void, std::string> https_download(const std::string& url,
                                                const PullSettings& settings, DownloadSink& sink) {
  auto library = curl_library();
  if (!library) return std::unexpected(fmt::format("GET {}: {}", url, library.error()));
  const CurlLibrary& curl = **library;
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl.easy_init(), curl.easy_cleanup);
  if (!handle) return std::unexpected(fmt::format("GET {}: cannot create an HTTPS client", url));
  CURL* h = handle.get();
  Transfer t;
  t.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string user_agent =
      fmt::format("libcurl/{}", curl.version_info(CURLVERSION_NOW)->version);

  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // Together these two abort a transfer that stays below 1 byte per second for the stall timeout,
  // whose count is passed as seconds.
  curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  curl.easy_setopt(
      h, CURLOPT_SSLVERSION,
      static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob blob{};
  if (settings.ca_pem) {
    blob.data = const_cast<char*>(settings.ca_pem->data());
    blob.len = settings.ca_pem->size();
    blob.flags = CURL_BLOB_COPY;
    curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    curl.easy_setopt(h, CURLOPT_CAINFO, settings.ca_file.c_str());
  }
  // The asterisk matches every host, which also overrides proxy settings from the environment.
  curl.easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl.easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  // Makes a status of 400 or above fail the transfer, so its error page is not delivered to the
  // sink as the body.
  curl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl.easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl.easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl.easy_perform(h);
  // Checked first, because libcurl reports a sink failure as a mere write error.
  if (t.sink_error) return std::unexpected(*t.sink_error);
  // on_body ends a complete body by refusing data, so this write error means success.
  if (rc == CURLE_WRITE_ERROR && t.ended_at_length) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : curl.easy_strerror(rc);
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A stall after the headers of a 200 but before the first byte counts as a read failure; a
    // refused connection leaves status 0 and is reported as GET.
    bool in_body = t.started || (t.final_headers_done && status >= 200 && status < 300);
    if (rc == CURLE_HTTP_RETURNED_ERROR || !in_body) {
      return std::unexpected(fmt::format("GET {}: {}", url, text));
    }
    return std::unexpected(fmt::format("read {}: {}", url, text));
  }
  // With an empty body on_body may not have run, so the sink is started here; otherwise this does
  // nothing.
  if (!start_body(t)) return std::unexpected(*t.sink_error);
  return {};
}

}  // namespace keldorn::mcp
