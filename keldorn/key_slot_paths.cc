#include "keldorn/key_slot_paths.h"

#include "platform/filesystem.h"

namespace keldorn {

namespace {

// Replaces the extension of the final path component the way the store names have
// always been formed: the extension starts at the last dot of the file name, unless
// that dot opens the name (".db" has no extension).
std::string with_extension(const std::string& path, std::string_view extension) {
  auto slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.find_last_of('.');
  std::string stem = path;
  if (dot != std::string::npos && dot > name_start) stem = path.substr(0, dot);
  return fmt::format("{}.{}", stem, extension);
}

}  // namespace

std::string atom_key_store_path(const std::string& database_path) {
  return with_extension(database_path, "keldorn-atomkeys");
}

std::string region_key_store_path(const std::string& database_path) {
  return with_extension(database_path, "keldorn-regions");
}

std::string key_slot_store_path(const std::string& database_path, KeySlotStoreKind kind) {
  return kind == KeySlotStoreKind::Atom ? atom_key_store_path(database_path)
                                        : region_key_store_path(database_path);
}

StorageResult<void> require_key_slot_files_absent(const std::string& database_path) {
  struct Side {
    std::string_view label;
    std::string path;
  };
  const Side sides[] = {{"region key store", region_key_store_path(database_path)},
                        {"atom key store", atom_key_store_path(database_path)}};
  for (const auto& side : sides) {
    auto exists = platform::path_exists(side.path);
    if (!exists) return std::unexpected(StorageError::io(exists.error().message()));
    if (*exists) {
      return std::unexpected(StorageError::io(
          fmt::format(
              "{} already exists at {}. It belongs to another database with the same name stem or "
              "to one that was deleted without it; move it aside to create a new one here.",
              side.label, side.path),
          platform::OsErrorKind::AlreadyExists));
    }
  }
  return {};
}

}  // namespace keldorn
