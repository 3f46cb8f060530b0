// The models serving runs with: the configured embedder (nothing to load for "mock",
// whose dimension and metric come from the region) and the optional reranker. Files
// come whole from --model-dir / --reranker-dir without a digest check, or from the
// verified pinned snapshot in the models directory.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "keldorn-mcp/main/serve_config.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/models/reranker.h"

namespace keldorn::mcp {

// Null for "mock". Failures read "load embedder '{}' from {}: {}", or the models
// directory's or the snapshot resolution's own message.
std::expected<std::shared_ptr<const mem::Embedder>, std::string> load_configured_embedder(
    const ServeConfig& config);

// Null when no reranker is configured; failures read "load reranker '{}' from {}: {}".
std::expected<std::shared_ptr<const mem::Reranker>, std::string> load_configured_reranker(
    const ServeConfig& config);

}  // namespace keldorn::mcp
