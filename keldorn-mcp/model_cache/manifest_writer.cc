#include <fmt/format.h>

#include "keldorn-mcp/model_cache/manifest.h"

namespace keldorn::mcp {

namespace {

// A JSON string with the standard escapes: quote, backslash and control characters.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string write_manifest(const SnapshotManifest& m) {
  std::string out = "{\n";
  out += fmt::format("  \"version\": {},\n", m.version);
  out += fmt::format("  \"name\": {},\n", quoted(m.name));
  out += fmt::format("  \"kind\": {},\n", quoted(model_kind_text(m.kind)));
  out += fmt::format("  \"repo\": {},\n", quoted(m.repo));
  out += fmt::format("  \"revision\": {},\n", quoted(m.revision));
  if (m.files.empty()) {
    out += "  \"files\": []\n";
  } else {
    out += "  \"files\": [\n";
    for (std::size_t i = 0; i < m.files.size(); ++i) {
      const auto& f = m.files[i];
      out += "    {\n";
      out += fmt::format("      \"name\": {},\n", quoted(f.name));
      out += fmt::format("      \"size\": {},\n", f.size);
      out += fmt::format("      \"sha256\": {},\n", quoted(f.sha256));
      out += fmt::format("      \"blake3\": {}\n", quoted(f.blake3));
      out += i + 1 < m.files.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

}  // namespace keldorn::mcp
