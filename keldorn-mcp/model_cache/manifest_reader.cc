/*
 * Turns the bytes of a manifest into a SnapshotManifest. Two constant schemas describe the JSON
 * shape, the outer one pointing at the one for file records; the shared JSON reader works from
 * them, and parse_manifest then copies the values out by position. The result is not yet tied to a
 * catalog entry: read_snapshot makes that check afterwards.
 */
#include <array>

#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-mem/models/json_record_reader.h"

namespace keldorn::mcp {

namespace {

using mem::JsonField;
using mem::JsonFieldType;
using mem::RecordSchema;

constexpr std::array<std::string_view, 2> kKinds = {"embedder", "reranker"};

// parse_manifest takes these by index, a.fields[0] to a.fields[3], so a change of order here must
// be repeated there.
const std::array<JsonField, 4> kArtifactFields = {{
    {.name = "name", .type = JsonFieldType::String},
    {.name = "size", .type = JsonFieldType::U64},
    {.name = "sha256", .type = JsonFieldType::String},
    {.name = "blake3", .type = JsonFieldType::String},
}};
const RecordSchema kArtifactSchema{.name = "ManifestArtifact", .fields = kArtifactFields};

// The order is again the contract: f[0] is the version and f[5] the file list.
const std::array<JsonField, 6> kManifestFields = {{
    {.name = "version", .type = JsonFieldType::U32},
    {.name = "name", .type = JsonFieldType::String},
    {.name = "kind",
     .type = JsonFieldType::Variant,
     .variants = kKinds,
     .variant_object_form = true,
     .variant_type = "enum ModelKind"},
    {.name = "repo", .type = JsonFieldType::String},
    {.name = "revision", .type = JsonFieldType::String},
    {.name = "files", .type = JsonFieldType::RecordList, .record = &kArtifactSchema},
}};
const RecordSchema kManifestSchema{.name = "SnapshotManifest", .fields = kManifestFields};

}  // namespace

std::expected<SnapshotManifest, std::string> parse_manifest(std::span<const std::uint8_t> text) {
  auto record = mem::read_json_record(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), kManifestSchema);
  if (!record) return std::unexpected(record.error());
  const auto& f = record->fields;
  SnapshotManifest m;
  m.version = static_cast<std::uint32_t>(f[0].integer);
  m.name = f[1].text;
  // Any text but "reranker" becomes Embedder, which is right only while kKinds holds just these
  // two names; a third kind would need its own branch.
  m.kind = f[2].text == "reranker" ? ModelKind::Reranker : ModelKind::Embedder;
  m.repo = f[3].text;
  m.revision = f[4].text;
  for (const auto& a : f[5].records) {
    m.files.push_back(ManifestArtifact{a.fields[0].text, a.fields[1].integer, a.fields[2].text,
                                       a.fields[3].text});
  }
  return m;
}

}  // namespace keldorn::mcp
