/*
 * Opens the memory engine on a database, settles which embedder to use and opens the configured
 * region with it. The order matters: the mock embedder takes its shape from the region's stored
 * row, which needs an open engine, and the region is then opened with that embedder. The first
 * failure ends the sequence with a message naming the step. The engine and embedder come back
 * together in MemoryStartup, which attach_reranker later works on.
 */
#include "keldorn-mcp/main/memory_startup.h"

#include <fmt/format.h>

#include "keldorn-mcp/server/dispatch/diagnostics.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_open.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/read_limits/read_limits.h"

namespace keldorn::mcp {

namespace {

// What a region that does not exist yet gets from the mock embedder.
constexpr std::uint64_t kNewRegionDim = 256;
constexpr mem::DistanceMetric kNewRegionMetric = mem::DistanceMetric::Cosine;

// Turns a cancellation pending on the engine's database into an interrupted error.
// prepare_mock_embedder asks before the row lookup and again after it, whether or not a row was
// found.
mem::MemoryResult<void> check_cancellation(const mem::MemoryEngine& engine) {
  if (buffer::is_cancelled(engine.database().current_cancellation().get())) {
    return std::unexpected(mem::MemoryError::database(StorageError::interrupted()));
  }
  return {};
}

// A mock embedder with the configured region's dimension and metric, so it attaches
// without a mismatch; a new region's shape when there is none yet.
mem::MemoryResult<std::shared_ptr<const mem::Embedder>> prepare_mock_embedder(
    mem::MemoryEngine& engine, const std::string& region) {
  if (auto cancelled = check_cancellation(engine); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  // The row is looked up by the folded name, while start_memory hands the region functions the
  // name as configured.
  std::string folded = mem::fold_region_name(region);
  auto row = mem::inspect_region(engine, folded);
  if (!row) return std::unexpected(std::move(row.error()));
  std::uint64_t dim = kNewRegionDim;
  mem::DistanceMetric metric = kNewRegionMetric;
  // Two layers: the outer result, checked above, says whether the lookup worked; the inner one is
  // empty when the region has no row yet.
  if (*row) {
    const mem::RegionRow& found = **row;
    if (auto cancelled = check_cancellation(engine); !cancelled) {
      return std::unexpected(std::move(cancelled.error()));
    }
    // No budget is in force at start-up, so these charges only count.
    for (std::size_t bytes : {folded.size(), found.model_id.size()}) {
      if (auto charged = mem::charge_read_bytes(mem::ReadBudgetKind::Engine, bytes); !charged) {
        return std::unexpected(std::move(charged.error()));
      }
    }
    // A region stored with dimension 1024 gets a 1024-wide mock; without a row the defaults of 256
    // and Cosine stand.
    dim = found.dim;
    metric = found.metric;
  } else if (auto cancelled = check_cancellation(engine); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  // Written before the region is opened, so the warning appears even when attaching fails
  // afterwards.
  write_diagnostic(fmt::format(
      "WARNING mock embedder (dim={}, metric={}) - keyword-only recall, not semantic. For "
      "semantic recall run `vizidozir-ive pull e5-large`, then restart with --embedder "
      "e5-large (or pass --model-dir to a local model).",
      dim, mem::distance_metric_name(metric)));
  return std::make_shared<mem::MockEmbedder>(dim, metric);
}

}  // namespace

std::expected<MemoryStartup, std::string> start_memory(
    std::shared_ptr<Database> database, const ServeConfig& config,
    std::shared_ptr<const mem::Embedder> embedder) {
  auto engine = mem::open_engine(std::move(database));
  if (!engine) {
    return std::unexpected(fmt::format("open memory engine: {}", engine.error().message()));
  }
  MemoryStartup memory{.engine = std::move(*engine), .embedder = std::move(embedder)};
  // Tests the member and not the parameter, which was moved from on the line above and is null by
  // now in either case.
  if (!memory.embedder) {
    auto mock = prepare_mock_embedder(*memory.engine, config.region);
    if (!mock) {
      return std::unexpected(
          fmt::format("inspect region '{}': {}", config.region, mock.error().message()));
    }
    memory.embedder = std::move(*mock);
  }
  bool encrypted = config.region_mode == RegionMode::Encrypted;
  auto attached = encrypted
                      ? mem::open_encrypted_region(*memory.engine, config.region, memory.embedder)
                      : mem::open_plaintext_region(*memory.engine, config.region, memory.embedder);
  // Only the error of the attach is used here; on success the result is dropped and the engine is
  // what the caller keeps.
  if (!attached) {
    return std::unexpected(fmt::format("{} '{}': {}",
                                       encrypted ? "attach encrypted region" : "attach region",
                                       config.region, attached.error().message()));
  }
  return memory;
}

// Needs memory.engine to be set, so serve calls this before it moves the engine into the server
// state.
void attach_reranker(MemoryStartup& memory, std::shared_ptr<const mem::Reranker> reranker) {
  memory.engine->attach_reranker(std::move(reranker));
}

}  // namespace keldorn::mcp
