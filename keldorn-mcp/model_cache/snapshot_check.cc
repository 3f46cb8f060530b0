/*
 * Checks an installed snapshot in two stages. read_snapshot accepts the directory and its
 * manifest; the files are then hashed either by load_verified_artifact, which keeps the contents
 * for the loader, or by verify_cached_snapshot, which streams them through one reused buffer. Both
 * routes end in check_artifact, so they apply the same rules. Catalog files and manifest records
 * are paired by index, which is why the manifest must be accepted before a file is checked.
 */
#include "keldorn-mcp/model_cache/snapshot_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "keldorn-base/utf8.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-mcp/model_cache/file_contents.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "platform/directory_entries.h"
#include "platform/file.h"

namespace keldorn::mcp {

std::expected<SnapshotManifest, std::string> read_snapshot(const std::string& dir,
                                                           const CatalogEntry& entry) {
  auto status = platform::path_status(dir);
  if (!status) {
    return std::unexpected(
        fmt::format("read snapshot metadata {}: {}", dir, status.error().os_text()));
  }
  if (status->kind != platform::PathKind::Directory) {
    return std::unexpected(fmt::format("snapshot {} is not a directory", dir));
  }
  auto entries = platform::list_directory_entries(dir);
  if (!entries) {
    return std::unexpected(fmt::format("list snapshot {}: {}", dir, entries.error().os_text()));
  }
  // Seen flags for catalog files 0, 1, 2 and the manifest.
  std::array<bool, 4> seen{};
  // The first unacceptable entry ends the check, so a stray file or subdirectory is enough to
  // refuse the snapshot.
  for (const auto& e : *entries) {
    std::string full = join_path(dir, e.name);
    // A device or FIFO is no more a model file than a link is.
    if (e.kind != platform::PathKind::RegularFile) {
      return std::unexpected(fmt::format("snapshot entry {} is not a regular file", full));
    }
    // Tested before the names are compared, so that such a name gets its own message and not
    // "unexpected file".
    if (!base::is_valid_utf8(e.name)) {
      return std::unexpected(fmt::format("snapshot entry {} is not valid UTF-8", full));
    }
    bool known = false;
    for (std::size_t i = 0; i < 3; ++i) {
      if (e.name == entry.files[i].name) seen[i] = known = true;
    }
    if (e.name == kManifestFileName) seen[3] = known = true;
    if (!known) return std::unexpected(fmt::format("unexpected file '{}' in {}", e.name, dir));
  }
  // Unknown names were refused above, so four set flags mean that the directory listed just the
  // expected files. The first gap is reported, catalog files before the manifest.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) {
      return std::unexpected(
          fmt::format("snapshot is missing {}",
                      i < 3 ? std::string_view(entry.files[i].name) : kManifestFileName));
    }
  }
  std::string manifest_path = join_path(dir, kManifestFileName);
  // The listing is a moment old by now, so the kind is checked again; this call also supplies the
  // size.
  auto manifest_status = platform::path_status(manifest_path);
  if (!manifest_status) {
    return std::unexpected(fmt::format("read manifest metadata {}: {}", manifest_path,
                                       manifest_status.error().os_text()));
  }
  if (manifest_status->kind != platform::PathKind::RegularFile) {
    return std::unexpected(fmt::format("manifest {} is not a regular file", manifest_path));
  }
  // Tested before the read, so that a huge file is not loaded just to be refused. A manifest of
  // exactly 65536 bytes passes, one of 65537 does not.
  if (manifest_status->size > kManifestSizeLimit) {
    return std::unexpected(
        fmt::format("manifest {} is too large: {} bytes", manifest_path, manifest_status->size));
  }
  auto text = read_file_contents(manifest_path);
  if (!text) {
    return std::unexpected(
        fmt::format("read manifest {}: {}", manifest_path, text.error().os_text()));
  }
  // The file may have grown between the size check and the read.
  if (text->size() > kManifestSizeLimit) {
    return std::unexpected(
        fmt::format("manifest {} is too large: {} bytes", manifest_path, text->size()));
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) {
    return std::unexpected(fmt::format("parse manifest {}: {}", manifest_path, manifest.error()));
  }
  // A well-formed manifest may still describe another model or revision, so it is compared with
  // the entry before callers use its records.
  if (auto ok = check_manifest_identity(*manifest, entry); !ok) return std::unexpected(ok.error());
  return std::move(*manifest);
}

// Reports the first mismatch in the order size, SHA-256, BLAKE3. The first two are held against
// the catalog's pin, the last against the value recorded at pull time. Digests are compared as
// text, so upper-case hex would not match.
std::expected<void, std::string> check_artifact(const PinnedFile& file,
                                                const ManifestArtifact& artifact,
                                                std::uint64_t length, std::string_view sha256,
                                                std::string_view blake3) {
  const std::uint64_t pinned_size = file.size.value_or(0);
  // A file without a pinned size is refused even when its length is 0; the substituted zero only
  // fills the message.
  if (!file.size || length != pinned_size) {
    return std::unexpected(
        fmt::format("{} has the wrong size: expected {}, got {}", file.name, pinned_size, length));
  }
  const std::string pinned_sha = file.sha256.value_or("");
  if (sha256 != pinned_sha) {
    return std::unexpected(fmt::format("{} failed SHA-256 verification: expected {}, got {}",
                                       file.name, pinned_sha, sha256));
  }
  if (blake3 != artifact.blake3) {
    return std::unexpected(fmt::format("{} failed BLAKE3 verification: expected {}, got {}",
                                       file.name, artifact.blake3, blake3));
  }
  return {};
}

std::expected<mem::ByteBuffer, std::string> load_verified_artifact(
    const std::string& dir, const PinnedFile& file, const ManifestArtifact& artifact) {
  std::string path = join_path(dir, file.name);
  crypto::Sha256 sha_hasher;
  crypto::Blake3Hasher b3_hasher;
  // Both digests are fed during the read itself, so the file is not opened a second time for
  // hashing, and a change between two reads cannot slip in.
  auto contents = read_file_contents(path, [&](std::span<const std::uint8_t> piece) {
    sha_hasher.update(piece);
    b3_hasher.update(piece);
  });
  if (!contents)
    return std::unexpected(fmt::format("read {}: {}", path, contents.error().os_text()));
  std::string sha = hex_digest(sha_hasher.finalize());
  std::string b3 = hex_digest(b3_hasher.digest());
  if (auto ok = check_artifact(file, artifact, contents->size(), sha, b3); !ok) {
    return std::unexpected(ok.error());
  }
  return std::move(*contents);
}

// Stops at the first file that fails. The contents are discarded piece by piece, so the caller
// learns only whether the snapshot is good.
std::expected<void, std::string> verify_cached_snapshot(const std::string& dir,
                                                        const CatalogEntry& entry) {
  auto manifest = read_snapshot(dir, entry);
  if (!manifest) return std::unexpected(manifest.error());
  std::vector<std::uint8_t> buffer(65536);
  for (std::size_t i = 0; i < entry.files.size(); ++i) {
    const PinnedFile& pinned = entry.files[i];
    std::string path = join_path(dir, pinned.name);
    auto file = platform::File::open(path, platform::OpenOptions::read_only());
    if (!file) return std::unexpected(fmt::format("open {}: {}", path, file.error().os_text()));
    crypto::Sha256 sha;
    crypto::Blake3Hasher b3;
    std::uint64_t count = 0;
    // Without a pinned size the limit is 0, so the first byte read already exceeds it.
    const std::uint64_t limit = pinned.size.value_or(0);
    // count is both the total so far and the next read offset, so short reads do no harm; only a
    // read of zero bytes ends the loop. If the buffer is filled each time, a file of 100000 bytes
    // takes reads of 65536, 34464 and 0.
    for (;;) {
      auto n = file->read_at(count, buffer);
      if (!n) return std::unexpected(fmt::format("read {}: {}", path, n.error().os_text()));
      if (*n == 0) break;
      if (count + *n < count)
        return std::unexpected(fmt::format("file size overflow for {}", path));
      count += *n;
      // Stops an oversized file early: with a pin of 10000 and a file of 70000 bytes, a first read
      // of 65536 is already refused, before any hashing.
      if (count > limit) {
        return std::unexpected(
            fmt::format("{} is larger than the pinned size of {} bytes", pinned.name, limit));
      }
      // Only the first *n bytes are new; the rest of the buffer may still hold the previous piece
      // or file.
      auto chunk = std::span<const std::uint8_t>(buffer).first(*n);
      sha.update(chunk);
      b3.update(chunk);
    }
    auto sha_text = hex_digest(sha.finalize());
    auto b3_text = hex_digest(b3.digest());
    // The loop refuses only files that are too long; one that ends early is caught here by its
    // count.
    if (auto ok = check_artifact(pinned, manifest->files[i], count, sha_text, b3_text); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return {};
}

// The checks return bare details, and the callers in the pull and the resolution wrap them here,
// so both give the user the same instructions. The command names the catalog entry, while the
// directory to remove is the full snapshot path.
std::string invalid_cached_snapshot(const CatalogEntry& entry, const std::string& dir,
                                    std::string_view detail) {
  return fmt::format(
      "cached {} '{}' at {} is invalid: {}; remove that revision directory and run "
      "`vizidozir-ive pull {}` again",
      model_kind_text(entry.kind), entry.name, dir, detail, entry.name);
}

}  // namespace keldorn::mcp
