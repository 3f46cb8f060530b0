/*
 * Renders a SnapshotManifest as indented JSON text, with the keys in the order in which the
 * reader's schemas list them. Text values pass through the shared JSON escaper, while numbers are
 * printed bare. The whole text is built in memory and returned, so writing it to disk is left to
 * the caller.
 */
#include <fmt/format.h>

#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mcp {

namespace {

// A JSON string literal, escaped as every other JSON text of the system.
std::string quoted(std::string_view text) {
  sql::StringJsonSink sink;
  (void)sql::escape_json_string(sink, text);
  return sink.take();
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
      // JSON allows no comma after the last element: with three files, i = 0 and i = 1 close with
      // "}," and i = 2 with a plain "}".
      out += i + 1 < m.files.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n";
  }
  out += "}\n";
  return out;
}

}  // namespace keldorn::mcp
