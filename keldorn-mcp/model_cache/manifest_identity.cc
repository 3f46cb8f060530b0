/*
 * Compares a parsed manifest with the catalog entry it should describe, going from version to
 * identity to file count to the single files, and stops at the first difference.
 */
#include <fmt/format.h>

#include "keldorn-base/hex.h"
#include "keldorn-mcp/model_cache/manifest.h"

namespace keldorn::mcp {

namespace {

bool is_digest_text(std::string_view s) {
  return s.size() == 64 && base::is_hex_text(s, base::HexCase::Lower);
}

}  // namespace

std::expected<void, std::string> check_manifest_identity(const SnapshotManifest& m,
                                                         const CatalogEntry& entry) {
  if (m.version != 1) {
    return std::unexpected(
        fmt::format("unsupported manifest version {}; expected {}", m.version, 1));
  }
  // The fallback serves the message text; an entry without a revision is refused whatever the
  // manifest says.
  const std::string revision = entry.revision.value_or("");
  if (m.name != entry.name || m.kind != entry.kind || m.repo != entry.repo || !entry.revision ||
      m.revision != revision) {
    return std::unexpected(fmt::format("manifest identity does not match catalog entry '{}@{}'",
                                       entry.repo, revision));
  }
  // Has to precede the loop, which indexes m.files by the entry's positions.
  if (m.files.size() != entry.files.size()) {
    return std::unexpected(
        fmt::format("manifest has {} files; expected {}", m.files.size(), entry.files.size()));
  }
  for (std::size_t i = 0; i < entry.files.size(); ++i) {
    const auto& pinned = entry.files[i];
    const auto& artifact = m.files[i];
    // Files are matched by position, so the right files in another order are refused.
    if (artifact.name != pinned.name || !pinned.size || artifact.size != *pinned.size ||
        !pinned.sha256 || artifact.sha256 != *pinned.sha256) {
      return std::unexpected(
          fmt::format("manifest entry for '{}' does not match the pinned catalog", pinned.name));
    }
    // The catalog has no BLAKE3 to compare with, so its form is all that is checked here.
    if (!is_digest_text(artifact.blake3)) {
      return std::unexpected(
          fmt::format("manifest entry for '{}' has an invalid BLAKE3 digest", pinned.name));
    }
  }
  return {};
}

}  // namespace keldorn::mcp
