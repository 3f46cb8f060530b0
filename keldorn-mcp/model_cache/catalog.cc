#include "keldorn-mcp/model_cache/catalog.h"

#include <fmt/format.h>

namespace keldorn::mcp {

namespace {

// No revision of any repository has been recorded in this build yet, so every entry
// is unpinned: it resolves by name and spec, and pull and resolution refuse it before
// any network or disk work.
CatalogEntry unpinned(std::string name, std::string repo, ModelKind kind) {
  CatalogEntry e{
      .name = std::move(name), .repo = std::move(repo), .revision = {}, .files = {}, .kind = kind};
  for (std::size_t i = 0; i < e.files.size(); ++i) e.files[i].name = kModelFileNames[i];
  return e;
}

const std::array<CatalogEntry, 6>& embedder_entries() {
  static const std::array<CatalogEntry, 6> entries = {
      unpinned("e5-large", "intfloat/e5-large", ModelKind::Embedder),
      unpinned("e5-large-v2", "intfloat/e5-large-v2", ModelKind::Embedder),
      unpinned("bge-small", "BAAI/bge-small-en-v1.5", ModelKind::Embedder),
      unpinned("bge-base", "BAAI/bge-base-en-v1.5", ModelKind::Embedder),
      unpinned("bge-large", "BAAI/bge-large-en-v1.5", ModelKind::Embedder),
      unpinned("minilm", "sentence-transformers/all-MiniLM-L6-v2", ModelKind::Embedder),
  };
  return entries;
}

mem::EmbeddingSpec plain_spec(std::string model_id, mem::Pooling pooling,
                              std::uint64_t max_length) {
  return {.model_id = std::move(model_id),
          .passage_prefix = std::nullopt,
          .query_prefix = std::nullopt,
          .max_length = max_length,
          .architecture = mem::EncoderArchitecture::Bert,
          .pooling = pooling,
          .normalize = true,
          .metric = mem::DistanceMetric::Cosine};
}

}  // namespace

const CatalogEntry RERANKER_ENTRY =
    unpinned("ms-marco-minilm", "cross-encoder/ms-marco-MiniLM-L-6-v2", ModelKind::Reranker);

std::string_view model_kind_text(ModelKind kind) {
  return kind == ModelKind::Embedder ? "embedder" : "reranker";
}

mem::EmbeddingSpec e5_large_spec() {
  return {.model_id = "e5-large",
          .passage_prefix = "passage: ",
          .query_prefix = "query: ",
          .max_length = 512,
          .architecture = mem::EncoderArchitecture::Bert,
          .pooling = mem::Pooling::Mean,
          .normalize = true,
          .metric = mem::DistanceMetric::Cosine};
}

std::optional<CatalogMatch> catalog_entry(std::string_view name) {
  const auto& e = embedder_entries();
  if (name == "e5-large") return CatalogMatch{e5_large_spec(), &e[0]};
  if (name == "e5-large-v2") {
    auto spec = e5_large_spec();
    spec.model_id = "e5-large-v2";
    return CatalogMatch{std::move(spec), &e[1]};
  }
  if (name == "bge-small")
    return CatalogMatch{plain_spec("bge-small-en-v1.5", mem::Pooling::Cls, 512), &e[2]};
  if (name == "bge-base")
    return CatalogMatch{plain_spec("bge-base-en-v1.5", mem::Pooling::Cls, 512), &e[3]};
  if (name == "bge-large")
    return CatalogMatch{plain_spec("bge-large-en-v1.5", mem::Pooling::Cls, 512), &e[4]};
  if (name == "minilm")
    return CatalogMatch{plain_spec("all-MiniLM-L6-v2", mem::Pooling::Mean, 256), &e[5]};
  return std::nullopt;
}

std::span<const CatalogEntry* const> all_catalog_entries() {
  static const std::array<const CatalogEntry*, 7> all = [] {
    std::array<const CatalogEntry*, 7> out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = &embedder_entries()[i];
    out[6] = &RERANKER_ENTRY;
    return out;
  }();
  return all;
}

std::optional<std::string> missing_pin(const CatalogEntry& entry) {
  if (!entry.revision) return std::string("revision");
  for (const auto& file : entry.files) {
    if (!file.size) return fmt::format("size of {}", file.name);
    if (!file.sha256) return fmt::format("SHA-256 of {}", file.name);
  }
  return std::nullopt;
}

}  // namespace keldorn::mcp
