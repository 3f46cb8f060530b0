#include "keldorn-mcp/model_cache/file_contents.h"

#include "platform/file.h"

namespace keldorn::mcp {

platform::PlatformResult<std::vector<std::uint8_t>> read_file_contents(const std::string& path) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(file.error());
  auto length = file->length();
  if (!length) return std::unexpected(length.error());
  std::vector<std::uint8_t> contents(*length);
  std::uint64_t done = 0;
  for (;;) {
    // A file that grew since its length was read is read to its new end.
    if (done == contents.size()) contents.resize(contents.size() + 65536);
    auto n = file->read_at(done, std::span(contents).subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    done += *n;
  }
  contents.resize(done);
  return contents;
}

}  // namespace keldorn::mcp
