/*
 * Finds the requested model in the catalog, pulls it into the models directory and reports the
 * result in two closing lines, which are sent only after the pull has succeeded.
 */
#include "keldorn-mcp/main/pull_command.h"

#include <fmt/format.h>

#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-mcp/model_cache/models_dir.h"

namespace keldorn::mcp {

std::expected<void, std::string> run_pull(const PullArguments& pull, const PullSettings& settings,
                                          const ProgressWriter& progress,
                                          const std::function<void(std::string_view)>& lines) {
  const CatalogEntry* entry = nullptr;
  // Embedder names are tried first; the reranker has its own entry and is compared by exact name.
  if (auto match = catalog_entry(pull.model)) {
    entry = match->entry;
  } else if (pull.model == RERANKER_ENTRY.name) {
    entry = &RERANKER_ENTRY;
  } else {
    return std::unexpected(fmt::format(
        "unknown model '{}' (embedders: e5-large|e5-large-v2|bge-small|bge-base|bge-large|"
        "minilm; rerankers: ms-marco-minilm)",
        pull.model));
  }
  auto models = models_dir(pull.models_dir);
  if (!models) return std::unexpected(std::move(models.error()));
  auto snapshot = pull_model(*models, *entry, settings, progress);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  lines(fmt::format("pulled '{}' to {}", pull.model, *snapshot));
  // The entry's kind picks the option, so pulling ms-marco-minilm suggests `--reranker
  // ms-marco-minilm`.
  lines(fmt::format("serve it with `{} {}`",
                    entry->kind == ModelKind::Reranker ? "--reranker" : "--embedder", pull.model));
  return {};
}

}  // namespace keldorn::mcp
