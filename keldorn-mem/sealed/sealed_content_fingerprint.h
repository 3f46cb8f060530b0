// The content fingerprint of an encrypted region's rows: one BLAKE3 hash (plain mode)
// over a versioned label, the region id, dimension and lorix metric, then per row in
// ascending id order its id, sealed bytes and key status and, for a row whose key the
// atom key store confirms, its kind, importance, confidence, creation time, immutability
// and expiry. A stored sealed segment carries the fingerprint of the rows it indexed, so
// any change to them shows. The scan runs one query under an upkeep read scope and can
// open the rows a segment lists (until the first live row it does not list). Called
// under the region's session lock by the sealed segment's writer and loader; a rebuild's
// read of the whole region feeds the same hash row by row (ContentFingerprintFeed).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "keldorn-crypto/blake3.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/sealed/sealed_atom_reads.h"
#include "keldorn-mem/sealed/sealed_atom_row.h"
#include "keldorn-vector/config_fingerprint.h"

namespace keldorn::mem {

struct ContentFingerprintScan {
  vector::Fingerprint content{};
  // Opened live rows the positions list, ascending ids; a row that fails to open is
  // reported once and left out.
  std::vector<SealedAtomRow> opened;
  // A live row the positions do not list was met; opening stopped there.
  bool unknown = false;
};

// The fingerprint fed one row at a time, in ascending id order: a scan that reads the
// rows for another purpose computes it on the way. It holds only stored bytes (sealed
// blobs and plain columns), nothing opened.
class ContentFingerprintFeed {
 public:
  explicit ContentFingerprintFeed(const Region& region);
  // A row whose key the atom key store does not confirm.
  void unconfirmed(std::int64_t id, std::span<const std::uint8_t> sealed);
  // A confirmed row with its decoded columns (kind, importance, confidence, creation
  // time, immutability, expiry).
  void confirmed(std::int64_t id, std::span<const std::uint8_t> sealed,
                 const SealedAtomRow& columns);
  vector::Fingerprint digest() const;

 private:
  void bytes(std::span<const std::uint8_t> data);
  template <class T>
  void little_endian(T value);

  crypto::Blake3Hasher hasher_;
  // Rows are short: they are staged and hashed in long runs, which the hasher takes
  // many chunks at a time, with the same digest.
  std::vector<std::uint8_t> staged_;
};

// The scan's first half, which needs no segment: every row read and hashed, and the
// columns of every confirmed row decoded, up to the first row that fails to decode.
// The rows are kept for the second half, which opens those a segment lists; a load runs
// this half while it reads and opens the segment.
struct SealedRowScan {
  sql::QueryResult rows;
  std::vector<std::optional<WrappedSlotKey>> keys;
  std::vector<SealedAtomRow> decoded;
  std::vector<std::size_t> decoded_rows;  // the index in `rows` of each decoded row
  std::optional<MemoryError> failure;     // the first decoding failure
  vector::Fingerprint content{};          // set when nothing failed
};
MemoryResult<SealedRowScan> scan_sealed_rows(sql::Connection& conn, Database& database,
                                             const Region& region, CancelFlag flag);

// The second half: the decoded rows the positions list, in order up to the first one
// they do not list, opened together and checked; then the decoding failure, if any.
// With `ahead`, the seals of every decoded row opened before the positions were known
// (open_scanned_rows): the listed rows take theirs from it, and the rest are wiped
// unused, so the result, the left-out reports included, is the same.
MemoryResult<ContentFingerprintScan> open_listed_rows(
    SealedRowScan scan, const Region& region,
    const std::unordered_map<std::uint64_t, std::uint32_t>* positions, CancelFlag flag,
    std::optional<OpenedSeals> ahead = std::nullopt);

// The seals of every decoded row of the scan opened together, ahead of the positions.
OpenedSeals open_scanned_rows(const SealedRowScan& scan, const Region& region, CancelFlag flag);

// Both halves; with no positions only the fingerprint is computed.
MemoryResult<ContentFingerprintScan> sealed_ann_fingerprint(
    sql::Connection& conn, Database& database, const Region& region,
    const std::unordered_map<std::uint64_t, std::uint32_t>* positions, CancelFlag flag);

}  // namespace keldorn::mem
