/*
 * Looks up the pinned snapshot of a catalog entry and loads its files into memory. After the pin
 * check, an existing snapshot goes through read_snapshot and then file by file through
 * load_verified_artifact. Without one, the code only works out which message fits: files in an
 * older layout, or nothing downloaded.
 */
#include "keldorn-mcp/model_cache/model_resolution.h"

#include <fmt/format.h>

#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mcp/model_cache/snapshot_check.h"

namespace keldorn::mcp {

std::string_view model_dir_flag(ModelKind kind) {
  return kind == ModelKind::Embedder ? "--model-dir" : "--reranker-dir";
}

std::expected<VerifiedModelFiles, std::string> resolve_model_dirs(const std::string& models,
                                                                  const CatalogEntry& entry) {
  const auto kind = model_kind_text(entry.kind);
  const auto flag = model_dir_flag(entry.kind);
  if (auto missing = missing_pin(entry)) {
    return std::unexpected(fmt::format(
        "model '{}' has no pinned {} in this build; pass {} <dir> to a compatible local checkpoint",
        entry.name, *missing, flag));
  }
  const std::string model_dir = join_path(models, entry.name);
  const std::string snapshot = join_path(model_dir, *entry.revision);
  auto present = probe_path(snapshot);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    // Gives each failed check of an existing snapshot the same wording and remedy.
    auto invalid = [&](const std::string& detail) {
      return std::unexpected(invalid_cached_snapshot(entry, snapshot, detail));
    };
    auto manifest = read_snapshot(snapshot, entry);
    if (!manifest) return invalid(manifest.error());
    VerifiedModelFiles out;
    out.snapshot_dir = snapshot;
    // Position decides which buffer a file lands in, not its name: entry.files must list the
    // config, the tokenizer and the weights in this order.
    mem::ByteBuffer* slots[] = {&out.config, &out.tokenizer, &out.weights};
    for (std::size_t i = 0; i < 3; ++i) {
      auto contents = load_verified_artifact(snapshot, entry.files[i], manifest->files[i]);
      if (!contents) return invalid(contents.error());
      *slots[i] = std::move(*contents);
    }
    return out;
  }
  // Reached only without a snapshot. The older layout kept the files directly in model_dir, so a
  // single catalog name found there is enough to choose this message; the file is not opened.
  for (const auto& file : entry.files) {
    auto legacy = probe_path(join_path(model_dir, file.name));
    if (!legacy) return std::unexpected(legacy.error());
    if (*legacy) {
      return std::unexpected(fmt::format(
          "the cached {} '{}' at {} uses the unverifiable pre-2.1 layout; run `vizidozir-ive pull "
          "{}` to create its pinned snapshot, or pass {} <dir> to a compatible local checkpoint",
          kind, entry.name, model_dir, entry.name, flag));
    }
  }
  return std::unexpected(fmt::format(
      "{} '{}' is not downloaded at revision {}; run `vizidozir-ive pull {}` first, or pass {} "
      "<dir> to a compatible local checkpoint",
      kind, entry.name, *entry.revision, entry.name, flag));
}

}  // namespace keldorn::mcp
