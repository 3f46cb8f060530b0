/*
 * Creates and removes the hidden directories in which snapshots are assembled. Each name joins the
 * revision, the process id and a process-wide counter, so concurrent calls in one process draw
 * different names, and a taken name merely costs one attempt. The returned object owns its
 * directory until it is disarmed or moved from.
 */
#include "keldorn-mcp/model_cache/staging_dir.h"

#include <fmt/format.h>

#include "keldorn-mcp/model_cache/models_dir.h"
#include "platform/directory_entries.h"
#include "platform/path_kind.h"
#include "platform/process.h"

namespace keldorn::mcp {

namespace {

std::atomic<std::uint64_t> staging_sequence{0};

}  // namespace

std::uint64_t next_staging_sequence() {
  return staging_sequence.fetch_add(1, std::memory_order_relaxed);
}

std::expected<StagingDir, std::string> StagingDir::allocate(const std::string& model_dir,
                                                            const std::string& revision) {
  const std::uint32_t pid = platform::current_process_id();
  for (int attempt = 0; attempt < 1024; ++attempt) {
    std::string path = join_path(
        model_dir, fmt::format(".{}.partial-{}-{}", revision, pid, next_staging_sequence()));
    auto created = platform::create_directory_exclusive(path);
    if (created) return StagingDir(std::move(path));
    // Only a taken name is worth another number; other errors end the search at once.
    if (created.error().kind() == platform::OsErrorKind::AlreadyExists) continue;
    return std::unexpected(
        fmt::format("create model staging directory {}: {}", path, created.error().os_text()));
  }
  return std::unexpected(
      fmt::format("could not allocate a unique staging directory below {}", model_dir));
}

StagingDir::~StagingDir() {
  // Moving from an object disarms it, so one owner does the removal.
  if (armed_ && !path_.empty()) (void)platform::remove_directory_tree(path_);
}

}  // namespace keldorn::mcp
