/*
 * Chooses the models directory and supplies the path, probe and digest helpers that the pull, the
 * resolution and the snapshot checks share. The environment arrives as a lookup function, and the
 * shorter overload passes in the real one. Only probe_path looks at the file system.
 */
#include "keldorn-mcp/model_cache/models_dir.h"

#include <fmt/format.h>

#include "keldorn-base/hex.h"
#include "keldorn-base/utf8.h"
#include "keldorn-sql/types/unicode_space.h"
#include "platform/environment.h"
#include "platform/path_kind.h"

namespace keldorn::mcp {

namespace {

// Not empty, and either not Unicode text at all or with a non-space character.
bool usable(const std::optional<std::string>& value) {
  if (!value || value->empty()) return false;
  // The UTF-8 test comes first, so is_blank sees only valid text; a path of other bytes counts as
  // usable.
  return !base::is_valid_utf8(*value) || !sql::parser::is_blank(*value);
}

}  // namespace

std::string join_path(const std::string& base, std::string_view name) {
  // No separator is added to an empty base, since "/name" would be an absolute path.
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

std::expected<std::string, std::string> models_dir(const std::optional<std::string>& option,
                                                   const EnvironmentLookup& environment) {
  if (option) {
    if (!sql::parser::is_blank(*option)) return *option;
    return std::unexpected(std::string("--models-dir needs a non-empty path"));
  }
  // A variable that is set but blank is an error and does not fall through to the home directory;
  // only an unset one does.
  if (auto value = environment("KELDORN_MODELS_DIR")) {
    if (usable(value)) return *value;
    return std::unexpected(std::string("KELDORN_MODELS_DIR must not be empty"));
  }
  // Here a blank value is skipped, so an empty USERPROFILE still lets HOME decide.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto home = environment(name);
    if (usable(home)) return join_path(join_path(*home, ".keldorn"), "models");
  }
  return std::unexpected(
      std::string("cannot locate home directory - set KELDORN_MODELS_DIR or pass --models-dir"));
}

std::expected<std::string, std::string> models_dir(const std::optional<std::string>& option) {
  return models_dir(option, platform::environment_variable);
}

std::expected<bool, std::string> probe_path(const std::string& path) {
  auto kind = platform::path_kind(path);
  if (!kind) return std::unexpected(fmt::format("inspect {}: {}", path, kind.error().os_text()));
  return *kind != platform::PathKind::Missing;
}

std::string hex_digest(std::span<const std::uint8_t, 32> digest) {
  return base::to_hex(digest, base::HexCase::Lower);
}

}  // namespace keldorn::mcp
