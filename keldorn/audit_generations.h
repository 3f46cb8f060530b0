// The generations of an audit log on disk: the live file is generation 0 and rotated
// file n is the live name followed by ".{n}", 1 being the newest. Names that look like
// a generation but are not canonical (".01", ".0", a directory, a link) make the
// listing malformed, so a rotation or a resumed sequence never guesses around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-base/storage_error.h"

namespace keldorn {

struct AuditGeneration {
  std::uint32_t number = 0;
  std::string path;
};

struct AuditGenerationList {
  // Ascending by number.
  std::vector<AuditGeneration> generations;
  bool malformed = false;

  // Usable for a rotation or for resuming the sequence: well formed, starting with the
  // live file, numbers without gaps.
  bool usable() const;
};

StorageResult<AuditGenerationList> list_audit_generations(const std::string& live_path);

// "audit generations are missing, malformed, or non-contiguous"
StorageError audit_generations_unusable();

// Fails when any rotated generation or malformed generation name exists, since a new
// log beside them would start a second, unrelated chain under the same names.
StorageResult<void> ensure_no_rotated_generations(const std::string& live_path);

}  // namespace keldorn
