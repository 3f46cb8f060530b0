#include "keldorn-mcp/model_cache/file_contents.h"

#include <algorithm>
#include <array>

#include "platform/file.h"
#include "platform/system.h"

namespace keldorn::mcp {

namespace {

// Large enough that the read calls cost nothing next to the hashing, small enough that
// a piece is still in cache when the digests run over it.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
constexpr std::size_t kHugeBufferSize = std::size_t{16} << 20;

}  // namespace

platform::PlatformResult<mem::ByteBuffer> read_file_contents(const std::string& path,
                                                             const FilePieceSink& on_piece) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(file.error());
  auto length = file->length();
  if (!length) return std::unexpected(length.error());
  mem::ByteBuffer contents(*length);
  // First touching a fresh gigabyte page by page costs more than hashing it.
  if (contents.size() >= kHugeBufferSize) platform::advise_huge_pages(contents);
  std::uint64_t done = 0;
  auto deliver = [&](std::span<const std::uint8_t> piece) {
    if (on_piece && !piece.empty()) on_piece(piece);
  };
  while (done < contents.size()) {
    auto piece = std::span(contents).subspan(done, std::min(kPieceSize, contents.size() - done));
    auto n = file->read_at(done, piece);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    deliver(piece.first(*n));
    done += *n;
  }
  contents.resize(done);
  // A file that grew since its length was read is read to its new end. The probe reads
  // into a buffer of its own so that a file of exactly the expected length is never
  // copied into a larger allocation.
  std::array<std::uint8_t, 65536> probe;
  for (;;) {
    auto n = file->read_at(done, probe);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    contents.insert(contents.end(), probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(*n));
    deliver(std::span(contents).last(*n));
    done += *n;
  }
  return contents;
}

}  // namespace keldorn::mcp
