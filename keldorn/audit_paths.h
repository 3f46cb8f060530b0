// The names of the audit log's files, all derived from the database path: the live
// log, its rotated generations, the rotation work directory and its contents, and the
// upgrade image.
#pragma once

#include <cstdint>
#include <string>

namespace keldorn {

// The database path with ".keldorn-audit" appended.
std::string audit_log_path(const std::string& database_path);
// Generation 0 is the live log itself; n >= 1 is the live path followed by ".{n}".
std::string audit_generation_path(const std::string& live_path, std::uint32_t generation);
std::string audit_rotation_work_path(const std::string& live_path);
std::string audit_upgrade_image_path(const std::string& live_path);

// Names inside the rotation work directory.
std::string rotation_new_path(const std::string& work_dir);
std::string rotation_staged_path(const std::string& work_dir, std::uint32_t generation);

}  // namespace keldorn
