// Unicode white space at the start of a UTF-8 text, for telling a blank line from a
// message.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldorn::mcp {

// The byte offset of the first character that is not white space (the size when all is).
// `text` must be valid UTF-8.
std::size_t skip_unicode_space(std::string_view text);

}  // namespace keldorn::mcp
