/*
 * Builds the quoted text in one pass, byte by byte, working on an unsigned copy so that bytes of
 * 0x80 and above do not compare below 0x20.
 */
#include "keldorn-base/debug_quoted.h"

#include "keldorn-base/hex.h"

namespace keldorn::base {

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex_digit(c >> 4, HexCase::Lower));
          out.push_back(hex_digit(c, HexCase::Lower));
          out.push_back('}');
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace keldorn::base
