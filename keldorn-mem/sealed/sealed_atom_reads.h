// Reading an encrypted region's sealed rows opened: every row (or every row after a
// cursor) in id order whose atom key is live, with its embedding, text and payload out
// of the seal and its stored columns decoded. A row that fails authentication or
// decoding is left out, and one line per atom and process goes to standard error; a
// stored column of the wrong type still fails the read. Runs on the caller's connection
// inside its region stage; the flag is read before every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/sealed/sealed_atom_row.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn-vector/config_fingerprint.h"
#include "keldorn/database.h"

namespace keldorn::mem {

// With `content` given, a read of the whole region also gives the content fingerprint
// of the rows it read, or none when a row it leaves out has no blob to hash (or the read
// has a cursor).
MemoryResult<std::vector<SealedAtomRow>> read_sealed_atom_rows(
    sql::Connection& connection, Database& database, const Region& region,
    std::optional<std::int64_t> after, CancelFlag flag,
    std::optional<vector::Fingerprint>* content = nullptr);

// The rows of `decoded` with their seals opened together (`openings[i]` is row i's), in
// order; a row that does not open is reported and left out. `check`, when given, runs on
// each opened row before it is kept, and its error ends the call.
MemoryResult<std::vector<SealedAtomRow>> open_decoded_rows(
    const Region& region, std::vector<SealedAtomRow> decoded,
    std::span<const SealedOpening> openings, CancelFlag flag,
    MemoryResult<void> (*check)(const Region&, const OpenedAtomRow&) = nullptr);

// Opened seals of a run of rows, row i's at i. Every opened text and payload still held
// when it goes is wiped where it lies (the embeddings wipe themselves).
struct OpenedSeals {
  std::vector<MemoryResult<OpenedAtomRow>> rows;

  OpenedSeals() = default;
  explicit OpenedSeals(std::vector<MemoryResult<OpenedAtomRow>> opened) : rows(std::move(opened)) {}
  OpenedSeals(OpenedSeals&&) noexcept = default;
  OpenedSeals& operator=(OpenedSeals&&) = delete;
  OpenedSeals(const OpenedSeals&) = delete;
  OpenedSeals& operator=(const OpenedSeals&) = delete;
  ~OpenedSeals();
};

// open_decoded_rows with the seals already opened: `seals.rows[i]` is row i's, and
// entries past the last row are only wiped.
MemoryResult<std::vector<SealedAtomRow>> keep_opened_rows(
    const Region& region, std::vector<SealedAtomRow> decoded, OpenedSeals seals, CancelFlag flag,
    MemoryResult<void> (*check)(const Region&, const OpenedAtomRow&) = nullptr);

// Reports, once per atom and process, that the atom is left out of recall.
void report_unreadable_atom(std::int64_t region_id, std::int64_t atom_id);

}  // namespace keldorn::mem
