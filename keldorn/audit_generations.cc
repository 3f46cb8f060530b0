/*
 * Builds a sorted picture of the live log and its rotated files by listing the parent directory
 * and probing each matching name. Bad names do not stop the scan: they set a flag and are left
 * out, so callers decide how strict to be. Resuming a sequence needs a gapless list, while
 * creating a new log needs one with no rotated file at all. Nothing here changes the disk.
 */
#include "keldorn/audit_generations.h"

#include <algorithm>
#include <charconv>

#include "keldorn-base/ascii.h"
#include "keldorn/audit_error.h"
#include "keldorn/audit_paths.h"
#include "platform/filesystem.h"
#include "platform/path_kind.h"

namespace keldorn {

namespace {

// The number of a canonical suffix ("1" to "4294967295"), or 0.
std::uint32_t canonical_generation(std::string_view suffix) {
  // Ten digits is the length of 4294967295, so a longer suffix is out of range before parsing.
  // Refusing a leading zero keeps "01" from standing for the same generation as "1".
  if (suffix.size() > 10 || suffix.front() == '0') return 0;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), value);
  if (ec != std::errc() || ptr != suffix.data() + suffix.size()) return 0;
  // Ten digits can still be too large: 4294967296 parses well as 64 bits but would become 0 in the
  // cast below.
  if (value == 0 || value > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

bool AuditGenerationList::usable() const {
  if (malformed || generations.empty()) return false;
  for (std::size_t i = 0; i < generations.size(); ++i) {
    // Comparing with the index catches gaps and a missing live file together: 0, 1, 2 passes, 0, 2
    // fails at index 1, and 1, 2 fails at index 0.
    if (generations[i].number != i) return false;
  }
  return true;
}

StorageError audit_generations_unusable() {
  return audit_error("audit generations are missing, malformed, or non-contiguous");
}

StorageResult<AuditGenerationList> list_audit_generations(const std::string& live_path) {
  AuditGenerationList list;
  auto live = platform::path_exists(live_path);
  if (!live) return std::unexpected(audit_error(live.error()));
  if (*live) list.generations.push_back({0, live_path});

  auto slash = live_path.find_last_of('/');
  std::string name = slash == std::string::npos ? live_path : live_path.substr(slash + 1);
  if (name.empty()) return std::unexpected(audit_error("audit log path has no file name"));
  std::string dir = platform::parent_directory(live_path);
  auto names = platform::list_directory(dir);
  if (!names) return std::unexpected(audit_error(names.error()));

  std::string prefix = name + ".";
  for (const std::string& entry : *names) {
    if (!entry.starts_with(prefix)) continue;
    std::string_view suffix = std::string_view(entry).substr(prefix.size());
    if (!base::is_ascii_digits(suffix)) continue;
    // The path is built from the suffix as found, not from the parsed number, so a name such as
    // ".01" is probed as itself.
    std::string path = audit_generation_path(live_path, 0) + "." + std::string(suffix);
    std::uint32_t number = canonical_generation(suffix);
    auto kind = platform::path_kind(path);
    if (!kind) return std::unexpected(audit_error(kind.error()));
    if (*kind == platform::PathKind::Missing) continue;
    if (number == 0 || *kind == platform::PathKind::Directory ||
        *kind == platform::PathKind::Symlink) {
      list.malformed = true;
      continue;
    }
    list.generations.push_back({number, std::move(path)});
  }
  std::sort(list.generations.begin(), list.generations.end(),
            [](const AuditGeneration& a, const AuditGeneration& b) { return a.number < b.number; });
  // Sorting has put equal numbers side by side, so comparing neighbours is enough to find a
  // duplicate.
  for (std::size_t i = 1; i < list.generations.size(); ++i) {
    if (list.generations[i].number == list.generations[i - 1].number) list.malformed = true;
  }
  return list;
}

StorageResult<void> ensure_no_rotated_generations(const std::string& live_path) {
  auto list = list_audit_generations(live_path);
  if (!list) return std::unexpected(list.error());
  // The live file, number 0, does not count as rotated.
  bool rotated = std::any_of(list->generations.begin(), list->generations.end(),
                             [](const AuditGeneration& g) { return g.number != 0; });
  if (rotated || list->malformed) {
    return std::unexpected(audit_error(
        "cannot create a new audit log while retained or malformed rotated generations remain"));
  }
  return {};
}

}  // namespace keldorn
