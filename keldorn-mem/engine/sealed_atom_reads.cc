/*
 * Reads a region's atom rows in id order, looks up each row's key and opens its sealed column into
 * a plain in-memory row. A row without a key is skipped silently, and one that fails to open is
 * reported and skipped. An SQL error, a malformed column or a cancel instead ends the read and
 * discards the rows opened so far.
 */
#include "keldorn-mem/engine/sealed_atom_reads.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "keldorn-mem/engine/atom_key_slots.h"
#include "keldorn-mem/engine/memory_try.h"
#include "keldorn-mem/engine/sealed_atoms.h"
#include "keldorn-mem/engine/stored_values.h"

namespace keldorn::mem {

namespace {

// The order is a contract: the reader below takes columns by position, and passes 0, 8 and 9 as
// the positions of id, key_slot and key_gen. A column inserted in the middle shifts all of these.
constexpr std::string_view kColumns =
    "id, kind, sealed, score, confidence, created_at, immutable, expires_at, key_slot, key_gen";

}  // namespace

void report_unreadable_atom(std::int64_t region_id, std::int64_t atom_id) {
  static std::mutex mutex;
  static std::set<std::pair<std::int64_t, std::int64_t>> reported;
  std::lock_guard guard(mutex);
  // The set lives as long as the process, so repeated reads name a given region and atom once;
  // emplace yields false for a pair already there. The mutex covers both the set and the print.
  if (!reported.emplace(region_id, atom_id).second) return;
  std::fprintf(stderr,
               "vizidozir-ive: atom %lld in region %lld failed authentication; left out of "
               "recall\n",
               static_cast<long long>(atom_id), static_cast<long long>(region_id));
}

MemoryResult<std::vector<SealedAtomRow>> read_sealed_atom_rows(sql::Connection& connection,
                                                               Database& database,
                                                               const Region& region,
                                                               std::optional<std::int64_t> after,
                                                               CancelFlag flag) {
  std::vector<SealedAtomRow> out;
  auto table = connection.table_schema(region.atoms_table);
  if (!table) return std::unexpected(from_sql_error(std::move(table.error())));
  // A missing atoms table counts as a region with no atoms, not as an error.
  if (!*table) return out;
  std::vector<sql::Value> params = {sql::Value::integer(region.region_id)};
  std::string text;
  // The bound is exclusive: after 100 the first row has id 101 or higher, so passing the last id
  // seen repeats nothing.
  if (after) {
    params.push_back(sql::Value::integer(*after));
    text = fmt::format("SELECT {} FROM {} WHERE region_id = $1 AND id > $2 ORDER BY id", kColumns,
                       region.atoms_table);
  } else {
    text = fmt::format("SELECT {} FROM {} WHERE region_id = $1 ORDER BY id", kColumns,
                       region.atoms_table);
  }
  auto rows = connection.query(text, params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  // The keys are matched to the rows by index, so keys[i] must belong to rows[i].
  MEM_TRY(keys, read_row_atom_keys(database, rows->rows, 0, 8, 9));
  const std::size_t n = std::min(keys.size(), rows->rows.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    const sql::Row& row = rows->rows[i];
    MEM_TRY(id, expect_integer(row[0]));
    // This comes before the other columns are decoded, so a malformed value in a row without a key
    // doesn't fail the read.
    if (!keys[i]) continue;
    SealedAtomRow opened;
    opened.id = id;
    MEM_TRY(importance, stored_f32(row[3]));
    MEM_TRY(confidence, stored_f32(row[4]));
    MEM_TRY(created_at, stored_timestamp(row[5]));
    MEM_TRY(immutable, stored_flag(row[6]));
    MEM_TRY(expires_at, stored_optional_timestamp(row[7]));
    MEM_TRY(kind, expect_text(row[1]));
    MEM_TRY(sealed, expect_blob(row[2]));
    MEM_TRY(key, atom_key_from_columns(id, row[8], row[9]));
    // region.region_keys is dereferenced here, so the caller must have it set before reading a
    // region whose rows have keys.
    auto content = open_sealed_atom_row(region.region_keys->atom_wrap_key.span(), *keys[i],
                                        static_cast<std::uint64_t>(id), sealed);
    if (!content) {
      report_unreadable_atom(region.region_id, id);
      continue;
    }
    opened.importance = importance;
    opened.confidence = confidence;
    opened.created_at = created_at;
    opened.immutable = immutable;
    opened.expires_at = expires_at;
    opened.key = key;
    opened.kind = std::move(kind);
    opened.embedding = std::move(content->embedding);
    opened.text = std::move(content->content.text);
    opened.payload = std::move(content->content.payload);
    out.push_back(std::move(opened));
  }
  // Catches a cancel raised during the last row, or when there were no rows to loop over.
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return out;
}

}  // namespace keldorn::mem
