// Fixed sizes shared by every JSON reader, writer and copy.
#pragma once

#include <cstddef>

namespace keldorn::sql {

// The text reader refuses the container that would be the 128th open at once.
inline constexpr std::size_t MAX_JSON_NESTING = 128;

// The largest piece of bytes handled between two reads of a cancellation flag.
inline constexpr std::size_t JSON_IO_CHUNK = 8192;

}  // namespace keldorn::sql
