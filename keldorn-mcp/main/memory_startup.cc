#include "keldorn-mcp/main/memory_startup.h"

#include <fmt/format.h>

#include "keldorn-mcp/server/dispatch/diagnostics.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/mock_embedder.h"

namespace keldorn::mcp {

namespace {

// What a region that does not exist yet gets from the mock embedder.
constexpr std::uint64_t kNewRegionDim = 256;
constexpr mem::DistanceMetric kNewRegionMetric = mem::DistanceMetric::Cosine;

void write_mock_warning(std::uint64_t dim, mem::DistanceMetric metric) {
  write_diagnostic(fmt::format(
      "WARNING mock embedder (dim={}, metric={}) - keyword-only recall, not semantic. For "
      "semantic recall run `vizidozir-ive pull e5-large`, then restart with --embedder "
      "e5-large (or pass --model-dir to a local model).",
      dim, mem::distance_metric_name(metric)));
}

}  // namespace

std::expected<MemoryStartup, std::string> start_memory(
    std::shared_ptr<Database> database, const ServeConfig& config,
    std::shared_ptr<const mem::Embedder> embedder) {
  auto engine = mem::open_engine(std::move(database));
  if (!engine)
    return std::unexpected(fmt::format("open memory engine: {}", engine.error().message()));
  MemoryStartup memory;
  memory.engine = std::move(*engine);
  if (!embedder) {
    // The engine attaches no region yet, so the mock takes a new region's shape.
    write_mock_warning(kNewRegionDim, kNewRegionMetric);
    embedder = std::make_shared<mem::MockEmbedder>(kNewRegionDim, kNewRegionMetric);
  }
  (void)config;
  memory.embedder = std::move(embedder);
  return memory;
}

void attach_reranker(MemoryStartup& memory, std::shared_ptr<const mem::Reranker> reranker) {
  memory.engine->attach_reranker(std::move(reranker));
}

}  // namespace keldorn::mcp
