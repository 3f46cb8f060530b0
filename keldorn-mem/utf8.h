// UTF-8 decoding and encoding for the text processing of the model glue. Decoding is
// strict: overlong forms, surrogates and values above U+10FFFF are not characters.
// Validation alone is the SQL encoding's `is_valid_utf8`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace keldorn::mem {

// The character starting at text[pos], advancing pos past it; nothing (pos unchanged)
// when the bytes there are not valid UTF-8.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);

}  // namespace keldorn::mem
