/*
 * Builds the audit log's file names from text alone, without looking at the disk. For a database
 * "db", generation 2 is "db.keldorn-audit.2", and its staged form is
 * "db.keldorn-audit.rotation-work/generation-2".
 */
#include "keldorn/audit_paths.h"

#include <fmt/format.h>

namespace keldorn {

std::string audit_log_path(const std::string& database_path) {
  return database_path + ".keldorn-audit";
}

std::string audit_generation_path(const std::string& live_path, std::uint32_t generation) {
  if (generation == 0) return live_path;
  return fmt::format("{}.{}", live_path, generation);
}

// This suffix and ".upgrade" are not all digits, so list_audit_generations passes over both.
std::string audit_rotation_work_path(const std::string& live_path) {
  return live_path + ".rotation-work";
}

std::string audit_upgrade_image_path(const std::string& live_path) {
  return live_path + ".upgrade";
}

std::string rotation_new_path(const std::string& work_dir) {
  return work_dir + "/new";
}

std::string rotation_staged_path(const std::string& work_dir, std::uint32_t generation) {
  return fmt::format("{}/generation-{}", work_dir, generation);
}

}  // namespace keldorn
