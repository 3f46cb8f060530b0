/*
 * Walks the recorded paths backwards and durably removes each one, unless disarmed beforehand.
 */
#include "keldorn/created_files.h"

#include "platform/filesystem.h"

namespace keldorn {

CreatedFiles::~CreatedFiles() {
  if (!armed_) return;
  for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
    (void)platform::remove_file_durable(*it);
  }
}

}  // namespace keldorn
