/*
 * Decides whether a set of serve options can work together, from their texts, the compiled-in
 * catalog and the flag combinations. Blank values and a zero rate are refused first, then unknown
 * model names, then flags that lack their partner or would have no effect.
 */
#include "keldorn-mcp/main/serve_options.h"

#include <fmt/format.h>

#include "keldorn-mcp/model_cache/catalog.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mcp {

namespace {

bool blank(std::string_view text) {
  return sql::parser::is_blank(text);
}

}  // namespace

std::string trimmed_reranker(const ServeConfig& config) {
  return config.reranker ? std::string(sql::parser::trim_unicode(*config.reranker)) : std::string();
}

std::optional<std::string> check_serve_options(const ServeConfig& config) {
  if (blank(config.db)) return "--db needs a non-empty path";
  if (blank(config.region)) return "--region needs a non-empty name";
  if (config.tool_rate_limit == 0) return "--tool-rate-limit must be a positive integer";
  if (blank(config.embedder)) return "--embedder needs a non-empty name";
  // An absent directory passes; one that was given but is blank fails, so the optional is tested
  // before its text is read.
  const std::pair<const std::optional<std::string>*, const char*> directories[] = {
      {&config.model_dir, "--model-dir"},
      {&config.models_dir, "--models-dir"},
      {&config.reranker_dir, "--reranker-dir"},
  };
  for (const auto& [directory, flag] : directories) {
    if (*directory && blank(**directory)) return fmt::format("{} needs a non-empty path", flag);
  }
  if (config.reranker && blank(*config.reranker)) return "--reranker needs a non-empty name";
  bool mock = config.embedder == "mock";
  if (!mock && !catalog_entry(config.embedder)) {
    return fmt::format(
        "unknown embedder '{}' (mock|e5-large|e5-large-v2|bge-small|bge-base|bge-large|minilm)",
        config.embedder);
  }
  std::string reranker = trimmed_reranker(config);
  // Compared after trimming, so ' ms-marco-minilm ' is accepted, whereas the embedder above has to
  // match exactly.
  if (config.reranker && reranker != RERANKER_ENTRY.name) {
    return fmt::format("unknown reranker '{}' (ms-marco-minilm)", reranker);
  }
  if (!config.reranker && config.reranker_dir) return "--reranker-dir requires --reranker";
  if (mock && config.model_dir) return "--model-dir has no effect with --embedder mock";
  bool embedder_from_cache = !mock && !config.model_dir;
  bool reranker_from_cache = config.reranker && !config.reranker_dir;
  // The shared directory serves a model that has no directory of its own: mock with a reranker but
  // no --reranker-dir is accepted, mock alone is refused.
  if (config.models_dir && !embedder_from_cache && !reranker_from_cache) {
    return "--models-dir has no model or reranker to resolve";
  }
  return std::nullopt;
}

}  // namespace keldorn::mcp
