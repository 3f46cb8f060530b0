/*
 * Hashes an encrypted region's stored rows into one fingerprint and, given a set of ids, opens
 * those rows from the same read. scan_sealed_rows runs the query, looks up the keys and passes the
 * rows to ContentFingerprintFeed, keeping the decoded columns in a SealedRowScan. open_listed_rows
 * then consumes that scan. open_scanned_rows may run between the two, while the scan is still
 * intact, and its result goes in as `ahead`.
 */
#include "keldorn-mem/sealed/sealed_content_fingerprint.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "keldorn-base/try.h"
#include "keldorn-crypto/blake3.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/upkeep_read_scope.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"
#include "keldorn-mem/sealed/sealed_ann_entry.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_atoms.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kStagedBytes = 64 * 1024;
// First input to the hash, so editing it changes the fingerprint of unchanged rows.
constexpr std::string_view kContextLabel = "keldorn-mem sealed ANN content fingerprint v1";

// A segment's vectors are the region's: of its dimension and finite.
MemoryResult<void> check_embedding(const Region& region, const OpenedAtomRow& content) {
  if (content.embedding.size() != region.dim) {
    return std::unexpected(
        MemoryError::dimension_mismatch("sealed ANN", region.dim, content.embedding.size()));
  }
  for (std::size_t c = 0; c < content.embedding.size(); ++c) {
    if (!std::isfinite(content.embedding[c])) {
      return std::unexpected(MemoryError::text(fmt::format(
          "stored embedding for region 'sealed ANN' has a non-finite component at index {}", c)));
    }
  }
  return {};
}

}  // namespace

// Shifts bytes out lowest first, so the digest does not depend on the host's byte order: a uint16
// 384 (0x0180) is fed as 80 01. A float goes in by bit pattern, so 0.0 and -0.0 hash differently.
template <class T>
void ContentFingerprintFeed::little_endian(T value) {
  std::uint8_t out[sizeof(T)];
  std::uint64_t bits = 0;
  if constexpr (std::is_same_v<T, float>) {
    bits = std::bit_cast<std::uint32_t>(value);
  } else {
    bits = static_cast<std::uint64_t>(value);
  }
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  bytes(out);
}

// Input order is kept across both paths. With 60 KiB staged, a 10 KiB run first flushes the stage
// and is then staged itself; a run of 64 KiB or more goes straight to the hasher, after whatever
// was staged before it.
void ContentFingerprintFeed::bytes(std::span<const std::uint8_t> data) {
  if (staged_.size() + data.size() > kStagedBytes) {
    hasher_.update(staged_);
    staged_.clear();
  }
  if (data.size() >= kStagedBytes) {
    hasher_.update(data);
    return;
  }
  staged_.insert(staged_.end(), data.begin(), data.end());
}

// Finishes on a copy of the hasher, so the feed is left unchanged and can take more rows
// afterwards.
vector::Fingerprint ContentFingerprintFeed::digest() const {
  crypto::Blake3Hasher rest = hasher_;
  rest.update(staged_);
  return rest.digest();
}

ContentFingerprintFeed::ContentFingerprintFeed(const Region& region) {
  staged_.reserve(kStagedBytes);
  bytes({reinterpret_cast<const std::uint8_t*>(kContextLabel.data()), kContextLabel.size()});
  little_endian<std::int64_t>(region.region_id);
  little_endian<std::uint16_t>(region.dim);
  little_endian<std::uint8_t>(lorix_metric(region.metric));
}

// The length before the sealed bytes fixes where they end, and the closing 0 or 1 tells whether
// columns follow, so neighbouring rows cannot run together into the same input.
void ContentFingerprintFeed::unconfirmed(std::int64_t id, std::span<const std::uint8_t> sealed) {
  little_endian<std::int64_t>(id);
  little_endian<std::uint64_t>(sealed.size());
  bytes(sealed);
  little_endian<std::uint8_t>(0);
}

void ContentFingerprintFeed::confirmed(std::int64_t id, std::span<const std::uint8_t> sealed,
                                       const SealedAtomRow& columns) {
  little_endian<std::int64_t>(id);
  little_endian<std::uint64_t>(sealed.size());
  bytes(sealed);
  little_endian<std::uint8_t>(1);
  little_endian<std::uint64_t>(columns.kind.size());
  bytes({reinterpret_cast<const std::uint8_t*>(columns.kind.data()), columns.kind.size()});
  little_endian<float>(columns.importance);
  little_endian<float>(columns.confidence);
  little_endian<std::int64_t>(columns.created_at);
  little_endian<std::uint8_t>(columns.immutable ? 1 : 0);
  // The presence byte keeps a row without expiry distinct from one whose expiry is 0.
  little_endian<std::uint8_t>(columns.expires_at ? 1 : 0);
  if (columns.expires_at) little_endian<std::int64_t>(*columns.expires_at);
}

MemoryResult<SealedRowScan> scan_sealed_rows(sql::Connection& conn, Database& database,
                                             const Region& region, CancelFlag flag) {
  ContentFingerprintFeed feed(region);
  const std::string text = fmt::format("SELECT {} FROM {} WHERE region_id = $1 ORDER BY id",
                                       kSealedAtomColumns, region.atoms_table);
  const sql::Value param = sql::Value::integer(region.region_id);
  SealedRowScan scan;
  {
    UpkeepReadScope upkeep;
    auto read = conn.query(text, {&param, 1});
    if (!read) return std::unexpected(from_sql_error(std::move(read.error())));
    scan.rows = std::move(*read);
  }
  ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(database, scan.rows.rows, kSealedIdColumn,
                                                 kSealedKeySlotColumn, kSealedKeyGenColumn));
  scan.keys = std::move(keys);
  auto hash_row = [&](std::size_t i) -> MemoryResult<void> {
    const sql::Row& row = scan.rows.rows[i];
    ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
    ASSIGN_OR_RETURN(auto sealed, expect_blob(row[2]));
    // An unconfirmed row is hashed but not decoded, so `decoded` can be shorter than `rows`. If
    // rows 0 and 2 of three have keys, decoded_rows is {0, 2}.
    if (!scan.keys[i]) {
      feed.unconfirmed(id, sealed);
      return {};
    }
    SealedAtomRow decoded;
    decoded.id = id;
    ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
    ASSIGN_OR_RETURN(auto numbers, stored_atom_numbers(row, 3));
    decoded.kind = std::move(kind);
    numbers.copy_to(decoded);
    feed.confirmed(id, sealed, decoded);
    // Both vectors grow only after every step that can fail, which keeps them the same length.
    scan.decoded.push_back(std::move(decoded));
    scan.decoded_rows.push_back(i);
    return {};
  };
  for (std::size_t i = 0; i < scan.rows.rows.size() && i < scan.keys.size(); ++i) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    // The failure is stored, not returned, because open_listed_rows must first deal with the rows
    // before it, whose own errors take precedence.
    if (auto hashed = hash_row(i); !hashed) {
      scan.failure = std::move(hashed.error());
      break;
    }
  }
  if (!scan.failure) scan.content = feed.digest();
  return scan;
}

MemoryResult<ContentFingerprintScan> open_listed_rows(
    SealedRowScan scan, const Region& region,
    const std::unordered_map<std::uint64_t, std::uint32_t>* positions, CancelFlag flag,
    std::optional<OpenedSeals> ahead) {
  ContentFingerprintScan out;
  std::optional<MemoryError> failure = std::move(scan.failure);
  std::vector<SealedAtomRow> listed;
  std::vector<SealedOpening> openings;
  if (positions != nullptr) {
    listed.reserve(scan.decoded.size());
    openings.reserve(scan.decoded.size());
    for (std::size_t d = 0; d < scan.decoded.size(); ++d) {
      SealedAtomRow& row = scan.decoded[d];
      // Only membership matters here; the mapped position is not read. Stopping at the first
      // unlisted id keeps `listed` a prefix of `decoded`, which `ahead` relies on.
      if (!positions->contains(static_cast<std::uint64_t>(row.id))) {
        out.unknown = true;
        break;
      }
      const std::size_t i = scan.decoded_rows[d];
      const sql::Row& stored = scan.rows.rows[i];
      // A row before the first decoding failure: this failure comes first.
      auto key =
          atom_key_from_columns(row.id, stored[kSealedKeySlotColumn], stored[kSealedKeyGenColumn]);
      if (!key) {
        // Replaces any failure from the scan, since this row comes earlier in id order. The rows
        // already listed are still opened below.
        failure = std::move(key.error());
        break;
      }
      row.key = *key;
      // An opening borrows its key and sealed bytes from `scan`, which this function owns until it
      // returns. With `ahead` the seals are already open and `openings` stays empty.
      if (!ahead) {
        openings.push_back(
            {scan.keys[i]->data(), static_cast<std::uint64_t>(row.id), stored[2].bytes()});
      }
      listed.push_back(std::move(row));
    }
  }
  // The listed rows are a prefix of the decoded ones, so ahead's entries line up.
  ASSIGN_OR_RETURN(
      auto opened,
      ahead ? keep_opened_rows(region, std::move(listed), std::move(*ahead), flag, check_embedding)
            : open_decoded_rows(region, std::move(listed), openings, flag, check_embedding));
  out.opened = std::move(opened);
  // Comes after the opening, so an error returned by the opening itself wins over a later row's
  // decoding failure.
  if (failure) return std::unexpected(std::move(*failure));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  out.content = scan.content;
  return out;
}

OpenedSeals open_scanned_rows(const SealedRowScan& scan, const Region& region, CancelFlag flag) {
  std::vector<SealedOpening> openings;
  openings.reserve(scan.decoded.size());
  for (std::size_t d = 0; d < scan.decoded.size(); ++d) {
    const std::size_t i = scan.decoded_rows[d];
    openings.push_back({scan.keys[i]->data(), static_cast<std::uint64_t>(scan.decoded[d].id),
                        scan.rows.rows[i][2].bytes()});
  }
  return OpenedSeals(
      open_sealed_atom_rows(region.region_keys->atom_wrap_key.span(), openings, flag));
}

MemoryResult<ContentFingerprintScan> sealed_ann_fingerprint(
    sql::Connection& conn, Database& database, const Region& region,
    const std::unordered_map<std::uint64_t, std::uint32_t>* positions, CancelFlag flag) {
  ASSIGN_OR_RETURN(auto scan, scan_sealed_rows(conn, database, region, flag));
  return open_listed_rows(std::move(scan), region, positions, flag);
}

}  // namespace keldorn::mem
