// The compiled-in catalog: six sentence-embedding models and one cross-encoder
// reranker, each pinned to one revision of one model hub repository with the size and
// SHA-256 of each of its three files. Pins are build data recorded from the hub; an
// entry whose pins are not recorded keeps its name and spec but cannot be pulled or
// resolved (see missing_pin).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-mem/models/embedding_model.h"

namespace keldorn::mcp {

enum class ModelKind : std::uint8_t { Embedder = 0, Reranker = 1 };

// "embedder" or "reranker".
std::string_view model_kind_text(ModelKind kind);

struct PinnedFile {
  std::string name;
  // 64 lower-case hex digits.
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
};

struct CatalogEntry {
  std::string name;
  std::string repo;
  // 40 lower-case hex digits.
  std::optional<std::string> revision;
  // Always config.json, tokenizer.json, model.safetensors, in that order.
  std::array<PinnedFile, 3> files;
  ModelKind kind;
};

inline constexpr std::array<std::string_view, 3> kModelFileNames = {"config.json", "tokenizer.json",
                                                                    "model.safetensors"};

struct CatalogMatch {
  mem::EmbeddingSpec spec;
  const CatalogEntry* entry;
};

// One of the six embedding models by its exact short name; nothing for any other text,
// the reranker's name included.
std::optional<CatalogMatch> catalog_entry(std::string_view name);

// The embedding description both e5 models share (model id "e5-large").
mem::EmbeddingSpec e5_large_spec();

extern const CatalogEntry RERANKER_ENTRY;

// Every entry, the reranker last, in the order messages list them.
std::span<const CatalogEntry* const> all_catalog_entries();

// The first pin the entry lacks, as a message names it ("revision", "size of
// config.json", "SHA-256 of config.json", ...), or nothing when it is fully pinned.
std::optional<std::string> missing_pin(const CatalogEntry& entry);

}  // namespace keldorn::mcp
