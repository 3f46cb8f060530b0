// The memory side of start-up: the engine opened on the database (its schema created or
// checked), the mock embedder shaped after the configured region with its WARNING line,
// the region created or attached in the configured mode, and the reranker attached to
// the engine after the banner.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "keldorn-mcp/main/serve_config.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/models/reranker.h"

namespace keldorn {
class Database;
}

namespace keldorn::mem {
class MemoryEngine;
}

namespace keldorn::mcp {

struct MemoryStartup {
  std::shared_ptr<mem::MemoryEngine> engine;
  std::shared_ptr<const mem::Embedder> embedder;
};

// `embedder` is null for "mock". Failures read "open memory engine: {}", "inspect
// region '{}': {}", "attach region '{}': {}" or "attach encrypted region '{}': {}".
std::expected<MemoryStartup, std::string> start_memory(
    std::shared_ptr<Database> database, const ServeConfig& config,
    std::shared_ptr<const mem::Embedder> embedder);

void attach_reranker(MemoryStartup& memory, std::shared_ptr<const mem::Reranker> reranker);

}  // namespace keldorn::mcp
