// The hidden directory M/N/.R.partial-P-S in which a pull assembles a snapshot. While
// armed, dropping it removes it with everything inside (errors ignored: the pull is
// already failing); the pull disarms it once the rename into place succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

namespace keldorn::mcp {

class StagingDir {
 public:
  // Creates the first free M/N/.R.partial-<pid>-<seq>, taking sequence numbers from the
  // process-wide counter; at most 1024 attempts.
  static std::expected<StagingDir, std::string> allocate(const std::string& model_dir,
                                                         const std::string& revision);

  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  ~StagingDir();

  const std::string& path() const { return path_; }
  void disarm() { armed_ = false; }

 private:
  explicit StagingDir(std::string path) : path_(std::move(path)) {}

  std::string path_;
  bool armed_ = true;
};

// The next staging sequence number of this process (starts at 0).
std::uint64_t next_staging_sequence();

}  // namespace keldorn::mcp
