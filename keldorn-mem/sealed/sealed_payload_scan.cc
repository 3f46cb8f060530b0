/*
 * Finds the atoms whose encrypted payload contains a JSON predicate by decrypting them one at a
 * time. Each query asks for ids above the last one seen, so the cursor, not an offset, carries the
 * scan from page to page. An error or a cancel returns at once and drops the ids gathered so far.
 */
#include "keldorn-mem/sealed/sealed_payload_scan.h"

#include <fmt/format.h>

#include <limits>
#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/json_containment.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-mem/sealed/sealed_atoms.h"

namespace keldorn::mem {

namespace {

// One page of rows and their keys is all the scan holds at a time.
constexpr std::size_t kSealedPage = 4096;

}  // namespace

MemoryResult<std::vector<std::int64_t>> select_sealed_matches(Database& database,
                                                              sql::Connection& conn,
                                                              const Region& region,
                                                              const sql::JsonTree& predicate,
                                                              CancelFlag flag) {
  std::vector<std::int64_t> matches;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  const std::string text = fmt::format(
      "SELECT id, sealed, key_slot, key_gen FROM {} WHERE region_id = $1 AND immutable = 0 AND "
      "id > $2 ORDER BY id LIMIT {}",
      region.atoms_table, kSealedPage);
  for (;;) {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    const sql::Value params[] = {sql::Value::integer(region.region_id), sql::Value::integer(last)};
    auto page = conn.query(text, params);
    if (!page) return std::unexpected(from_sql_error(std::move(page.error())));
    if (page->rows.empty()) break;
    ASSIGN_OR_RETURN(auto keys, read_row_atom_keys(database, page->rows, 0, 2, 3));
    for (std::size_t i = 0; i < page->rows.size(); ++i) {
      if (cancel_requested(flag)) return std::unexpected(interrupted_error());
      const sql::Row& row = page->rows[i];
      ASSIGN_OR_RETURN(auto id, expect_integer(row[0]));
      // The cursor moves before the key test. If a full page held only atoms without keys and the
      // cursor stayed put, the same page would be fetched forever.
      last = id;
      if (!keys[i]) continue;
      ASSIGN_OR_RETURN(auto sealed, expect_blob(row[1]));
      ASSIGN_OR_RETURN(auto opened,
                       open_sealed_atom(region.region_keys->atom_wrap_key.span(), *keys[i],
                                        static_cast<std::uint64_t>(id), sealed));
      const bool matched = json_contains(opened.payload, predicate);
      // Opening the atom decrypted its text too, so both are wiped although only the payload was
      // tested.
      wipe_string(opened.text);
      wipe_json(opened.payload);
      if (matched) matches.push_back(id);
    }
    // A short page is the last one: 5000 rows come as 4096 and then 904, with no third query,
    // while exactly 4096 rows need a second query that returns nothing.
    if (page->rows.size() < kSealedPage) break;
  }
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return matches;
}

}  // namespace keldorn::mem
