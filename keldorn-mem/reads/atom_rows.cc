/*
 * Turns result rows into atoms by one of two paths, fixed at construction by whether the region is
 * encrypted. On the encrypted path bind() must run for each new result before atom(), since the
 * keys are matched to rows by index alone.
 */
#include "keldorn-mem/reads/atom_rows.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/plaintext/fetch_row.h"

namespace keldorn::mem {

AtomRows::AtomRows(Database& db, const Region& region, SealedRowRead read)
    : db_(db), region_(region), read_(read), sealed_(region.encrypted()) {}

std::string_view AtomRows::columns() const {
  return sealed_ ? kSealedAtomColumns : kPlaintextAtomColumns;
}

MemoryResult<void> AtomRows::bind(std::span<const sql::Row> rows) {
  keys_.clear();
  if (!sealed_) return {};
  ASSIGN_OR_RETURN(keys_, read_row_atom_keys(db_, rows, kSealedIdColumn, kSealedKeySlotColumn,
                                             kSealedKeyGenColumn));
  return {};
}

MemoryResult<std::optional<ProtectedHit>> AtomRows::atom(std::size_t i,
                                                         std::span<const sql::Value> row) {
  if (!sealed_) {
    if (read_.payload_filter != nullptr) return decode_fetch_row(row, *read_.payload_filter);
    ASSIGN_OR_RETURN(auto hit, decode_fetch_row(row));
    return std::optional<ProtectedHit>(std::move(hit));
  }
  // An index beyond the bound keys is answered like a missing key, with no atom rather than an
  // error.
  if (i >= keys_.size() || !keys_[i]) return std::nullopt;
  return open_atom_row(region_, row, *keys_[i], read_);
}

}  // namespace keldorn::mem
