// Replacing the key file with new bytes, crash-safe: the bytes go to an exclusively
// created temporary beside it ("{key file}.tmp.{pid}.{n}"), which is flushed, given the
// old file's permissions and renamed over it, and the directory is synced. A crash
// leaves either the old or the new key file; a leftover temporary never blocks a later
// attempt, which takes the next counter value.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "keldorn-base/storage_error.h"
#include "keldorn/audit_error.h"

namespace keldorn {

StorageResult<void> replace_key_file(const std::string& key_file_path,
                                     std::span<const std::uint8_t> bytes,
                                     const AuditFaultHook& hook = {});

}  // namespace keldorn
