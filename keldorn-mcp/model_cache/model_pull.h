// Installing a catalog model: its three files are streamed from the hub at the pinned
// revision into a hidden staging directory, checked against the pinned size and
// SHA-256 as they arrive, recorded with their BLAKE3 in the manifest, and the finished
// snapshot appears under M/N/R by one rename. A failed pull leaves no snapshot and no
// staging directory; an existing snapshot is only verified, never touched.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-mcp/model_cache/pull_settings.h"

namespace keldorn::mcp {

// Where the "pulling" line and the per-file progress go (standard error by default).
using ProgressWriter = std::function<void(std::string_view text)>;

ProgressWriter stderr_progress();

// The snapshot directory M/N/R, also when a valid snapshot was already there.
std::expected<std::string, std::string> pull_model(const std::string& models_dir,
                                                   const CatalogEntry& entry,
                                                   const PullSettings& settings,
                                                   const ProgressWriter& progress);

}  // namespace keldorn::mcp
