/*
 * Loads the configured embedder and reranker in two steps: model_files brings the config,
 * tokenizer and weights into memory, then the model loader builds the model from those buffers. A
 * local directory takes precedence over the models directory. Both public functions have three
 * outcomes: an error message, a null pointer when there is nothing to load, or a model.
 */
#include "keldorn-mcp/main/model_loading.h"

#include <fmt/format.h>

#include "keldorn-mcp/main/serve_options.h"
#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-mcp/model_cache/file_contents.h"
#include "keldorn-mcp/model_cache/model_resolution.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mem/models/embedding_error.h"
#include "keldorn-mem/models/model_loaders.h"

namespace keldorn::mcp {

namespace {

struct ModelFiles {
  mem::ByteBuffer config;
  mem::ByteBuffer tokenizer;
  mem::ByteBuffer weights;
  // Where the files came from, kept so that a failure while building the model can name it.
  std::string directory;
};

// The three files of a local directory, read whole in order; the error is the loader's
// form of the first failed read.
std::expected<ModelFiles, mem::EmbeddingError> read_model_dir(const std::string& directory) {
  ModelFiles files;
  files.directory = directory;
  // Index i picks both the file name and the buffer, so this order must match kModelFileNames, and
  // that list must not be longer than these three targets.
  mem::ByteBuffer* targets[] = {&files.config, &files.tokenizer, &files.weights};
  for (std::size_t i = 0; i < kModelFileNames.size(); ++i) {
    auto contents = read_file_contents(join_path(directory, kModelFileNames[i]));
    if (!contents) return std::unexpected(mem::EmbeddingError::backend(contents.error().message()));
    *targets[i] = std::move(*contents);
  }
  return files;
}

// From the local directory when one is given, else from the verified snapshot.
std::expected<ModelFiles, std::string> model_files(const std::optional<std::string>& local_dir,
                                                   const ServeConfig& config,
                                                   const CatalogEntry& entry, std::string_view what,
                                                   std::string_view name) {
  // With a local directory the models directory is never resolved and the catalog entry goes
  // unused, so serving this way does not depend on a pulled snapshot.
  if (local_dir) {
    auto files = read_model_dir(*local_dir);
    if (!files) {
      return std::unexpected(
          fmt::format("load {} '{}' from {}: {}", what, name, *local_dir, files.error()));
    }
    return std::move(*files);
  }
  auto models = models_dir(config.models_dir);
  // Errors from here on pass through unchanged, while a failed local read above gets the "load ...
  // from ..." prefix.
  if (!models) return std::unexpected(std::move(models.error()));
  auto verified = resolve_model_dirs(*models, entry);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return ModelFiles{std::move(verified->config), std::move(verified->tokenizer),
                    std::move(verified->weights), std::move(verified->snapshot_dir)};
}

}  // namespace

std::expected<std::shared_ptr<const mem::Embedder>, std::string> load_configured_embedder(
    const ServeConfig& config) {
  // start_memory takes this null as the request to build a mock embedder.
  if (config.embedder == "mock") return nullptr;
  // The name must be in the catalog even when --model-dir supplies the files, because the loader
  // needs match->spec. An unknown name therefore fails before any file is read.
  auto match = catalog_entry(config.embedder);
  if (!match) return std::unexpected(fmt::format("unknown embedder '{}'", config.embedder));
  auto files = model_files(config.model_dir, config, *match->entry, "embedder", config.embedder);
  if (!files) return std::unexpected(std::move(files.error()));
  // Only the weights are moved out; files->directory stays intact for the error message below.
  auto loaded =
      mem::load_embedder(files->config, files->tokenizer, std::move(files->weights), match->spec);
  if (!loaded) {
    return std::unexpected(fmt::format("load embedder '{}' from {}: {}", config.embedder,
                                       files->directory, loaded.error()));
  }
  return std::shared_ptr<const mem::Embedder>(std::move(*loaded));
}

std::expected<std::shared_ptr<const mem::Reranker>, std::string> load_configured_reranker(
    const ServeConfig& config) {
  if (!config.reranker) return nullptr;
  std::string name = trimmed_reranker(config);
  // The catalog entry is fixed, so in this function the name serves only the messages.
  auto files = model_files(config.reranker_dir, config, RERANKER_ENTRY, "reranker", name);
  if (!files) return std::unexpected(std::move(files.error()));
  auto loaded = mem::load_reranker(files->config, files->tokenizer, std::move(files->weights));
  if (!loaded) {
    return std::unexpected(
        fmt::format("load reranker '{}' from {}: {}", name, files->directory, loaded.error()));
  }
  return std::shared_ptr<const mem::Reranker>(std::move(*loaded));
}

}  // namespace keldorn::mcp
