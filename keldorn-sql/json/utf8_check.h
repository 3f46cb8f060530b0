// UTF-8 validation with the decoder's error texts: "invalid utf-8 sequence of {} bytes
// from index {}" (the length of the bad sequence, then where it starts) and "incomplete
// utf-8 byte sequence from index {}" (a sequence cut off by the end of the input).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldorn::sql {

// None when the bytes are UTF-8, else the text of the first error.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace keldorn::sql
