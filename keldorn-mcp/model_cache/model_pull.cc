/*
 * Drives a pull from the pin check to the final rename. For each catalog file, pull_model calls
 * download_file, which plugs a FileDownload into the HTTPS downloader's start and chunk callbacks
 * and then calls finish for the manifest record. The manifest is written after the last file, and
 * the staging directory is synced, renamed and its parent synced, in that order. Errors travel up
 * as ready-made text, and the StagingDir object stays responsible for the unfinished directory
 * until it is disarmed.
 */
#include "keldorn-mcp/model_cache/model_pull.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-mcp/model_cache/https_download.h"
#include "keldorn-mcp/model_cache/manifest.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mcp/model_cache/snapshot_check.h"
#include "keldorn-mcp/model_cache/staging_dir.h"
#include "platform/file.h"
#include "platform/filesystem.h"
#include "platform/stream.h"

namespace keldorn::mcp {

namespace {

constexpr std::size_t kWriteBufferSize = 8192;
// Differs from an ordinary first percentage, so that even 0% is printed once.
constexpr std::uint64_t kNoPercentYet = std::numeric_limits<std::uint64_t>::max();

using Result = std::expected<void, std::string>;

// Digits with at most one leading "+", and not zero.
std::optional<std::uint64_t> usable_length(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view s = *raw;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so that v * 10 + d cannot wrap. The largest 64-bit value
    // ends in 5: with d = 5 the limit is 1844674407370955161, which yields exactly that maximum,
    // while with d = 6 the limit drops by one and the same v is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The result becomes a divisor in chunk, so zero must not get out. An unusable length does not
  // fail the download; it only turns the percentages off.
  if (v == 0) return std::nullopt;
  return v;
}

// One file of the pull: the staging file behind its write buffer, both digests fed with
// the same bytes, and the progress line.
class FileDownload {
 public:
  // The pin and the progress writer are kept by reference and must outlive this object. chunk and
  // finish dereference the pinned size and SHA-256 without a test, so an entry lacking them must
  // be turned away earlier; pull_model calls missing_pin first.
  FileDownload(const PinnedFile& pinned, std::string url, std::string path,
               const ProgressWriter& progress)
      : pinned_(pinned), url_(std::move(url)), path_(std::move(path)), progress_(progress) {
    buffer_.reserve(kWriteBufferSize);
  }

  // The announced length serves the progress display only; the size checks use the pin. Creation
  // is exclusive, so a file already at this path is an error and is not overwritten.
  Result start(const std::optional<std::string>& content_length) {
    length_ = usable_length(content_length);
    auto file = platform::File::open(path_, platform::OpenOptions::create_exclusive());
    if (!file) return std::unexpected(fmt::format("create {}: {}", path_, file.error().os_text()));
    file_ = std::move(*file);
    return {};
  }

  // The size is checked before the bytes are written or hashed, so an overlong body never puts
  // more than the pinned size on disk. With a pin of 1000 and 990 bytes received, a chunk of 20
  // makes 1010 and is refused whole.
  Result chunk(std::span<const std::uint8_t> bytes) {
    if (count_ + bytes.size() < count_) {
      return std::unexpected(fmt::format("downloaded size overflow for {}", url_));
    }
    count_ += bytes.size();
    if (count_ > *pinned_.size) {
      return std::unexpected(fmt::format(
          "downloaded {} is larger than the catalog size: expected {} bytes, received more than {}",
          pinned_.name, *pinned_.size, count_));
    }
    if (auto r = buffered_write(bytes); !r) return r;
    sha_.update(bytes);
    b3_.update(bytes);
    if (length_) {
      // 512 bytes of 2048 give 51200 / 2048 = 25. Chunks that leave the whole-number percentage
      // unchanged print nothing.
      std::uint64_t percent = saturating_times_100(count_) / *length_;
      if (percent != last_percent_) {
        // The carriage return makes each figure overwrite the last one on a terminal; the line
        // stays open until finish ends it.
        progress_(fmt::format("\r  {} {}%", pinned_.name, percent));
        last_percent_ = percent;
      }
    }
    return {};
  }

  // To be called once, after the transfer has succeeded. The flush comes first because the buffer
  // may still hold a tail of up to 8191 bytes. A surplus was already refused in chunk, so a size
  // mismatch here means a short file. The sync waits until size and SHA-256 have matched, so no
  // time goes into making a rejected file durable.
  std::expected<ManifestArtifact, std::string> finish() {
    if (auto r = flush(); !r) {
      return std::unexpected(fmt::format("flush {}: {}", path_, r.error()));
    }
    if (count_ != *pinned_.size) {
      return std::unexpected(
          fmt::format("downloaded {} has the wrong size: expected {} bytes, received {}",
                      pinned_.name, *pinned_.size, count_));
    }
    std::string sha = hex_digest(sha_.finalize());
    if (sha != *pinned_.sha256) {
      return std::unexpected(
          fmt::format("downloaded {} failed SHA-256 verification: expected {}, got {}",
                      pinned_.name, *pinned_.sha256, sha));
    }
    if (auto r = file_.sync_all(); !r) {
      return std::unexpected(fmt::format("sync {}: {}", path_, r.error().os_text()));
    }
    // With a known length this only closes the percentage line; otherwise it is the file's single
    // progress line.
    progress_(length_ ? std::string("\n") : fmt::format("  {} ({} bytes)\n", pinned_.name, count_));
    std::string b3 = hex_digest(b3_.digest());
    (void)file_.close();
    return ManifestArtifact{pinned_.name, count_, std::move(sha), std::move(b3)};
  }

 private:
  // Caps at the maximum where the product would wrap; up to kMax / 100 the result is exact.
  static std::uint64_t saturating_times_100(std::uint64_t v) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return v > kMax / 100 ? kMax : v * 100;
  }

  // Fills the buffer to exactly 8192 bytes before each write. With 8000 bytes waiting, a chunk of
  // 500 gives up 192, the full buffer is flushed, and the other 308 stay for later.
  Result buffered_write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      std::size_t room = kWriteBufferSize - buffer_.size();
      std::size_t take = std::min(room, bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + take);
      bytes = bytes.subspan(take);
      if (buffer_.size() == kWriteBufferSize) {
        if (auto r = flush(); !r)
          return std::unexpected(fmt::format("write {}: {}", path_, r.error()));
      }
    }
    return {};
  }

  // Returns the bare system text, to which the callers add "write" or "flush" and the path. The
  // offset advances and the buffer empties only after a successful write.
  Result flush() {
    if (buffer_.empty()) return {};
    auto r = file_.write_all_at(written_, buffer_);
    if (!r) return std::unexpected(r.error().os_text());
    written_ += buffer_.size();
    buffer_.clear();
    return {};
  }

  const PinnedFile& pinned_;
  std::string url_;
  std::string path_;
  const ProgressWriter& progress_;
  platform::File file_;
  std::vector<std::uint8_t> buffer_;
  // File offset of the next flush. Between successful chunks it trails count_ by the number of
  // bytes waiting in buffer_.
  std::uint64_t written_ = 0;
  std::uint64_t count_ = 0;
  std::optional<std::uint64_t> length_;
  std::uint64_t last_percent_ = kNoPercentYet;
  crypto::Sha256 sha_;
  crypto::Blake3Hasher b3_;
};

std::expected<ManifestArtifact, std::string> download_file(const PinnedFile& pinned,
                                                           const std::string& url,
                                                           const std::string& staging,
                                                           const PullSettings& settings,
                                                           const ProgressWriter& progress) {
  // The two callbacks below capture this local by reference, so the sink must not be used after
  // this function returns. finish is reached only if the transfer itself reported success.
  FileDownload download(pinned, url, join_path(staging, pinned.name), progress);
  DownloadSink sink{
      .start = [&](const std::optional<std::string>& length) { return download.start(length); },
      .chunk = [&](std::span<const std::uint8_t> bytes) { return download.chunk(bytes); },
  };
  if (auto r = https_download(url, settings, sink); !r) return std::unexpected(r.error());
  return download.finish();
}

// The sync matters for the order in pull_model: the manifest's content must be durable before the
// directory holding it is synced and renamed.
Result write_manifest_file(const std::string& path, const std::string& text) {
  auto file = platform::File::open(path, platform::OpenOptions::create_exclusive());
  if (!file) return std::unexpected(fmt::format("create {}: {}", path, file.error().os_text()));
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto r = file->write_all_at(0, bytes); !r) {
    return std::unexpected(fmt::format("write {}: {}", path, r.error().os_text()));
  }
  if (auto r = file->sync_all(); !r) {
    return std::unexpected(fmt::format("sync {}: {}", path, r.error().os_text()));
  }
  (void)file->close();
  return {};
}

}  // namespace

// Writes straight to descriptor 2 and drops the result, so a failed progress write does not fail
// the pull.
ProgressWriter stderr_progress() {
  return [](std::string_view text) {
    (void)platform::write_all(
        2, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
}

std::expected<std::string, std::string> pull_model(const std::string& models_dir,
                                                   const CatalogEntry& entry,
                                                   const PullSettings& settings,
                                                   const ProgressWriter& progress) {
  // Must run first: the revision just below, and the sizes and digests during the download, are
  // dereferenced without a further test.
  if (auto missing = missing_pin(entry)) {
    return std::unexpected(fmt::format(
        "model '{}' has no pinned {} in this build; it cannot be pulled", entry.name, *missing));
  }
  const std::string& revision = *entry.revision;
  const std::string model_dir = join_path(models_dir, entry.name);
  const std::string snapshot = join_path(model_dir, revision);
  auto present = probe_path(snapshot);
  if (!present) return std::unexpected(present.error());
  // A repeated pull hashes the installed files again, so it costs a full read but no download.
  if (*present) {
    if (auto ok = verify_cached_snapshot(snapshot, entry); !ok) {
      return std::unexpected(invalid_cached_snapshot(entry, snapshot, ok.error()));
    }
    return snapshot;
  }
  if (auto r = platform::create_directories(model_dir); !r) {
    return std::unexpected(
        fmt::format("create model cache {}: {}", model_dir, r.error().os_text()));
  }
  // Every return between here and disarm leaves the clean-up to this object, including the returns
  // taken when the rename fails.
  auto staging = StagingDir::allocate(model_dir, revision);
  if (!staging) return std::unexpected(staging.error());
  progress(fmt::format("vizidozir-ive: pulling '{}' at {} from {}\n", entry.repo, revision,
                       url_host(settings.hub_base)));

  SnapshotManifest manifest{.version = 1,
                            .name = entry.name,
                            .kind = entry.kind,
                            .repo = entry.repo,
                            .revision = revision,
                            .files = {}};
  // The manifest records follow the order of entry.files. The snapshot checks pair both lists by
  // index, so this order must be kept.
  for (const PinnedFile& pinned : entry.files) {
    std::string url =
        fmt::format("{}/{}/resolve/{}/{}", settings.hub_base, entry.repo, revision, pinned.name);
    auto artifact = download_file(pinned, url, staging->path(), settings, progress);
    if (!artifact) return std::unexpected(artifact.error());
    manifest.files.push_back(std::move(*artifact));
  }
  if (auto r = write_manifest_file(join_path(staging->path(), kManifestFileName),
                                   write_manifest(manifest));
      !r) {
    return std::unexpected(r.error());
  }
  // The staging directory's entries must be durable before its new name is, and the
  // new name before the pull reports success.
  if (auto r = platform::sync_directory(staging->path()); !r) {
    return std::unexpected(fmt::format("sync {}: {}", staging->path(), r.error().os_text()));
  }
  // Refusing to replace matters when two pulls of the same revision run at once: the later one
  // fails here and leaves the finished snapshot alone.
  auto renamed = platform::rename_no_replace(staging->path(), snapshot);
  if (renamed) {
    // After the rename the directory belongs to the snapshot, so the staging object must give up
    // its claim at once.
    staging->disarm();
    if (auto r = platform::sync_directory(model_dir); !r) {
      return std::unexpected(fmt::format("sync {}: {}", model_dir, r.error().os_text()));
    }
    return snapshot;
  }
  // The rename error is kept because its meaning depends on the next probe. If nothing is at the
  // target, it is the failure to report; if another pull got there first, its snapshot is accepted
  // once it passes the full check.
  const std::string rename_error = renamed.error().os_text();
  auto now_present = probe_path(snapshot);
  if (!now_present) return std::unexpected(now_present.error());
  if (!*now_present) {
    return std::unexpected(fmt::format("finalize model snapshot {}: {}", snapshot, rename_error));
  }
  if (auto ok = verify_cached_snapshot(snapshot, entry); !ok) {
    return std::unexpected(fmt::format(
        "finalize model snapshot {}: {}; the concurrently finalized snapshot is invalid: {}",
        snapshot, rename_error, ok.error()));
  }
  return snapshot;
}

}  // namespace keldorn::mcp
