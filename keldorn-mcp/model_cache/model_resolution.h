// Finding and verifying the pinned snapshot of a catalog entry at start-up: the three
// files come back read once and verified byte for byte, so what the loader gets is what
// was checked. Read-only: a bad snapshot is reported with its remedy, never repaired.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-mem/models/byte_buffer.h"

namespace keldorn::mcp {

struct VerifiedModelFiles {
  mem::ByteBuffer config;
  mem::ByteBuffer tokenizer;
  mem::ByteBuffer weights;
  std::string snapshot_dir;
};

// "--model-dir" for an embedder, "--reranker-dir" for a reranker.
std::string_view model_dir_flag(ModelKind kind);

std::expected<VerifiedModelFiles, std::string> resolve_model_dirs(const std::string& models,
                                                                  const CatalogEntry& entry);

}  // namespace keldorn::mcp
