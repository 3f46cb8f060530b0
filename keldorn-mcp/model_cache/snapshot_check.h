// The checks of an installed snapshot directory M/N/R: exactly the three model files
// and the manifest, all regular files, the manifest small, well formed and bound to
// the catalog entry; then each file's size and SHA-256 against the catalog and its
// BLAKE3 against the manifest. Nothing here writes to the models directory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-mem/models/byte_buffer.h"

namespace keldorn::mcp {

inline constexpr std::uint64_t kManifestSizeLimit = 65536;

// The listing and manifest checks of a snapshot directory; the accepted manifest.
std::expected<SnapshotManifest, std::string> read_snapshot(const std::string& dir,
                                                           const CatalogEntry& entry);

// Length and digests of one file (digests as 64 lower-case hex digits) against its pin
// and its manifest artefact.
std::expected<void, std::string> check_artifact(const PinnedFile& file,
                                                const ManifestArtifact& artifact,
                                                std::uint64_t length, std::string_view sha256,
                                                std::string_view blake3);

// Reads dir/file whole and checks it; the verified contents.
std::expected<mem::ByteBuffer, std::string> load_verified_artifact(
    const std::string& dir, const PinnedFile& file, const ManifestArtifact& artifact);

// read_snapshot, then every file streamed in 64 KiB pieces with constant memory; a file
// longer than its pin is not read past one piece beyond the pin.
std::expected<void, std::string> verify_cached_snapshot(const std::string& dir,
                                                        const CatalogEntry& entry);

// The refusal of a cached snapshot at `dir` that failed its checks for `detail`, with
// the way out: remove the revision directory and pull again.
std::string invalid_cached_snapshot(const CatalogEntry& entry, const std::string& dir,
                                    std::string_view detail);

}  // namespace keldorn::mcp
