// A text as the debug form of an error shows it: in double quotes, with quotes,
// backslashes and control characters escaped (\n, \r, \t and \0 by name, the other
// control bytes and DEL as \u{hex}), so a name holding them cannot be misread in a
// message. Every error type's debug text quotes through this one function. Bytes of
// 0x80 and above pass through unchanged. A pure function, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace keldorn::base {

std::string debug_quoted(std::string_view text);

}  // namespace keldorn::base
