// Whole-file reads for snapshot verification: the file is opened without following a
// link and read to its end, so what is returned is exactly what was hashed. The file
// is read in pieces straight into the returned buffer, and a caller that digests the
// contents sees each piece as soon as it is read, while it is still in cache, so the
// contents cross memory once rather than once per digest.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "keldorn-mem/models/byte_buffer.h"
#include "platform/platform_error.h"

namespace keldorn::mcp {

using FilePieceSink = std::function<void(std::span<const std::uint8_t>)>;

platform::PlatformResult<mem::ByteBuffer> read_file_contents(const std::string& path,
                                                             const FilePieceSink& on_piece = {});

}  // namespace keldorn::mcp
