/*
 * Brings the key file's format bits in line with the database being opened, and leaves the file
 * alone when there is nothing to add. With auditing off, or with the version-2 bit already set,
 * only bit 0 can be missing; otherwise the log must pass a health check and reach version 2 before
 * both bits are written.
 */
#include "keldorn/audit_format_flags.h"

#include "keldorn/audit_key_file_rewrite.h"
#include "keldorn/audit_upgrade.h"

namespace keldorn {

namespace {

StorageResult<crypto::KeyFile> rewrite_with_flags(const AuditFormatFlagsRequest& request,
                                                  std::uint16_t flags) {
  crypto::KeyFile file = request.key_file;
  file.flags = flags;
  // The flags go in before the MAC is computed from this copy's prefix, and the image is taken
  // last so that it carries both.
  file.mac = crypto::key_file_mac(request.key_file_mac_key, file.prefix());
  auto image = file.image();
  if (auto r = replace_key_file(request.key_file_path, image, request.fault_hook); !r) {
    return std::unexpected(r.error());
  }
  return file;
}

}  // namespace

StorageResult<crypto::KeyFile> record_audit_format_flags(AuditLog* log,
                                                         const AuditFormatFlagsRequest& request) {
  if (!request.authenticated_slots || request.key_file_path.empty()) return request.key_file;
  const std::uint16_t flags = request.key_file.flags;
  if (log == nullptr || (flags & kKeyFileFlagAuditV2)) {
    if (flags & kKeyFileFlagAuthenticatedSlots) return request.key_file;
    return rewrite_with_flags(request, flags | kKeyFileFlagAuthenticatedSlots);
  }
  if (auto r = AuditLogUpgrade::require_healthy(*log); !r) return std::unexpected(r.error());
  if (log->version() == 1) {
    if (auto r = AuditLogUpgrade::run(*log, request.fault_hook); !r)
      return std::unexpected(r.error());
  }
  // Flags of 0 or 1 both become 3 here.
  return rewrite_with_flags(request, flags | kKeyFileFlagAuthenticatedSlots | kKeyFileFlagAuditV2);
}

}  // namespace keldorn
