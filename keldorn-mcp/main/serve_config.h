// The serve options as the command line leaves them: texts kept as given (only the
// embedder name is trimmed), the rest defaulted. Start-up checks them further and never
// changes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keldorn::mcp {

enum class RegionMode { Encrypted, Plaintext };

struct ServeConfig {
  std::string db;
  std::string region = "default";
  std::string embedder;
  std::optional<std::string> model_dir;
  std::optional<std::string> models_dir;
  std::optional<std::string> reranker;
  std::optional<std::string> reranker_dir;
  // Calls of tools/call per minute; never 0 from the command line.
  std::uint32_t tool_rate_limit = 120;
  RegionMode region_mode = RegionMode::Encrypted;
  bool allow_protected_memory_erasure = false;
};

}  // namespace keldorn::mcp
