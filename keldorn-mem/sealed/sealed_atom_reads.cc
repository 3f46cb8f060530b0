/*
 * Reads an encrypted region's atoms in three steps: the stored columns are queried and decoded,
 * the seals of the live rows are opened together, and the opened content is moved into the decoded
 * rows. read_sealed_atom_rows drives this through open_decoded_rows, which hands the opened seals
 * to keep_opened_rows. Entries are matched by position throughout, so the decoded rows and their
 * openings must grow in step. A seal that does not open costs its own row, while a failed check, a
 * decoding failure or a cancellation ends the read with an error.
 */
#include "keldorn-mem/sealed/sealed_atom_reads.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"
#include "keldorn-mem/sealed/sealed_atoms.h"
#include "keldorn-mem/sealed/sealed_content_fingerprint.h"

namespace keldorn::mem {

// The set of reported atoms is shared by all threads of the process, so the mutex covers both the
// lookup and the print.
void report_unreadable_atom(std::int64_t region_id, std::int64_t atom_id) {
  static std::mutex mutex;
  static std::set<std::pair<std::int64_t, std::int64_t>> reported;
  std::lock_guard guard(mutex);
  // The insertion fails when the pair is already known: a second read of atom 7 in region 1 prints
  // nothing, but atom 7 in region 2 still gets its own line.
  if (!reported.emplace(region_id, atom_id).second) return;
  std::fprintf(stderr,
               "vizidozir-ive: atom %lld in region %lld failed authentication; left out of "
               "recall\n",
               static_cast<long long>(atom_id), static_cast<long long>(region_id));
}

// An entry holding an error has no content to wipe, and a moved-from OpenedSeals has no entries
// left, so content is wiped by the object that ends up owning it.
OpenedSeals::~OpenedSeals() {
  for (auto& content : rows) {
    if (!content) continue;
    wipe_string(content->content.text);
    wipe_json(content->content.payload);
  }
}

MemoryResult<std::vector<SealedAtomRow>> open_decoded_rows(
    const Region& region, std::vector<SealedAtomRow> decoded,
    std::span<const SealedOpening> openings, CancelFlag flag,
    MemoryResult<void> (*check)(const Region&, const OpenedAtomRow&)) {
  OpenedSeals seals(
      open_sealed_atom_rows(region.region_keys->atom_wrap_key.span(), openings, flag));
  return keep_opened_rows(region, std::move(decoded), std::move(seals), flag, check);
}

MemoryResult<std::vector<SealedAtomRow>> keep_opened_rows(
    const Region& region, std::vector<SealedAtomRow> decoded, OpenedSeals seals, CancelFlag flag,
    MemoryResult<void> (*check)(const Region&, const OpenedAtomRow&)) {
  // Every opened text and payload is wiped where it lies when the call ends, by the
  // seals going: those not handed on (a cancellation, a failed check, the entries past
  // the rows) and the leftovers a move keeps behind.
  std::vector<MemoryResult<OpenedAtomRow>>& contents = seals.rows;
  std::vector<SealedAtomRow> out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size() && i < contents.size(); ++i) {
    // The flag is read before the entry is looked at, because a cancelled opening leaves
    // interrupted errors in the entries, and those must not be reported as unreadable atoms.
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    auto& content = contents[i];
    if (!content) {
      report_unreadable_atom(region.region_id, decoded[i].id);
      continue;
    }
    if (check != nullptr) TRY(check(region, *content));
    // The decoded row already carries its id, key, kind and numbers; here the opened content joins
    // them before the whole row moves out.
    SealedAtomRow& opened = decoded[i];
    opened.embedding = std::move(content->embedding);
    opened.text = std::move(content->content.text);
    opened.payload = std::move(content->content.payload);
    out.push_back(std::move(opened));
  }
  return out;
}

MemoryResult<std::vector<SealedAtomRow>> read_sealed_atom_rows(
    sql::Connection& connection, Database& database, const Region& region,
    std::optional<std::int64_t> after, CancelFlag flag,
    std::optional<vector::Fingerprint>* content) {
  std::vector<SealedAtomRow> out;
  // Cleared before anything can fail, so an early return never leaves the caller with a
  // fingerprint from a previous read.
  if (content != nullptr) content->reset();
  auto table = connection.table_schema(region.atoms_table);
  if (!table) return std::unexpected(from_sql_error(std::move(table.error())));
  // A region whose atoms table does not exist yet reads as empty, without an error and without a
  // fingerprint.
  if (!*table) return out;
  std::vector<sql::Value> params = {sql::Value::integer(region.region_id)};
  std::string text;
  if (after) {
    params.push_back(sql::Value::integer(*after));
    text = fmt::format("SELECT {} FROM {} WHERE region_id = $1 AND id > $2 ORDER BY id",
                       kSealedAtomColumns, region.atoms_table);
  } else {
    text = fmt::format("SELECT {} FROM {} WHERE region_id = $1 ORDER BY id", kSealedAtomColumns,
                       region.atoms_table);
  }
  auto rows = connection.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(database, rows->rows, kSealedIdColumn,
                                                 kSealedKeySlotColumn, kSealedKeyGenColumn));
  const std::size_t n = std::min(keys.size(), rows->rows.size());
  // The stored columns of every live row first, up to the first that fails to decode;
  // then the seals of those rows opened together; then the rows in order, the unreadable
  // ones reported and left out, and the decoding failure, if any, last.
  std::vector<SealedAtomRow> decoded;
  std::vector<SealedOpening> openings;
  std::optional<MemoryError> failure;
  std::optional<ContentFingerprintFeed> feed;
  // A read after a cursor sees just part of the region, so no fingerprint is fed for it.
  if (content != nullptr && !after) feed.emplace(region);
  auto decode = [&](const sql::Row& row, std::int64_t id,
                    const WrappedSlotKey& wrapped) -> MemoryResult<void> {
    SealedAtomRow opened;
    opened.id = id;
    ASSIGN_OR_RETURN(auto numbers, stored_atom_numbers(row, 3));
    ASSIGN_OR_RETURN(auto kind, expect_text(row[1]));
    ASSIGN_OR_RETURN(auto sealed, expect_blob(row[2]));
    ASSIGN_OR_RETURN(
        auto key, atom_key_from_columns(id, row[kSealedKeySlotColumn], row[kSealedKeyGenColumn]));
    numbers.copy_to(opened);
    opened.key = key;
    opened.kind = std::move(kind);
    if (feed) feed->confirmed(id, sealed, opened);
    // The opening points into the key list and the query result instead of copying them; both must
    // stay alive and unchanged until the seals are opened. It is pushed together with its decoded
    // row, after every step that can fail, so the two lists keep the same length.
    openings.push_back({wrapped.data(), static_cast<std::uint64_t>(id), sealed});
    decoded.push_back(std::move(opened));
    return {};
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    const sql::Row& row = rows->rows[i];
    auto id = expect_integer(row[0]);
    if (!id) {
      failure = std::move(id.error());
      break;
    }
    // A row without a live key is left out of the result, but its id and blob still enter the
    // fingerprint. If its blob cannot be read, the feed is dropped and the caller gets no
    // fingerprint.
    if (!keys[i]) {
      if (feed) {
        if (auto sealed = expect_blob(row[2]); sealed) {
          feed->unconfirmed(*id, *sealed);
        } else {
          feed.reset();
        }
      }
      continue;
    }
    if (auto done = decode(row, *id, *keys[i]); !done) {
      failure = std::move(done.error());
      break;
    }
  }
  // After a decoding failure at row 5, rows 0 to 4 are still opened here, so their unreadable
  // atoms are reported before the failure is returned. A cancellation or an opening error found
  // here is returned in its place.
  ASSIGN_OR_RETURN(auto opened, open_decoded_rows(region, std::move(decoded), openings, flag));
  out = std::move(opened);
  if (failure) return std::unexpected(std::move(*failure));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  // The digest is handed out last, so a read that ends in an error gives none.
  if (feed) *content = feed->digest();
  return out;
}

}  // namespace keldorn::mem
