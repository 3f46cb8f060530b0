// The manifest keldorn-model.json that binds a snapshot directory to one pinned catalog
// entry and records each model file's size, SHA-256 and BLAKE3 as downloaded. The
// catalog is the authority for sizes and SHA-256; the manifest alone holds BLAKE3.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mcp/model_cache/catalog.h"

namespace keldorn::mcp {

inline constexpr std::string_view kManifestFileName = "keldorn-model.json";

struct ManifestArtifact {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  std::string blake3;

  bool operator==(const ManifestArtifact&) const = default;
};

struct SnapshotManifest {
  std::uint32_t version = 1;
  std::string name;
  ModelKind kind = ModelKind::Embedder;
  std::string repo;
  std::string revision;
  std::vector<ManifestArtifact> files;

  bool operator==(const SnapshotManifest&) const = default;
};

// The pretty two-space JSON text, keys in declaration order, ending in one line feed.
std::string write_manifest(const SnapshotManifest& manifest);

// The manifest text as one JSON value in object or positional form, or the reader's
// detail text (with its position).
std::expected<SnapshotManifest, std::string> parse_manifest(std::span<const std::uint8_t> text);

// Version, identity and per-file agreement with the pinned catalog; the first
// difference is the error text.
std::expected<void, std::string> check_manifest_identity(const SnapshotManifest& manifest,
                                                         const CatalogEntry& entry);

}  // namespace keldorn::mcp
