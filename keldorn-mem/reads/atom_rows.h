// Whole atoms out of a statement's rows on one region's atoms table, whichever kind the
// region is: the select list to use, then per result the rows turned into atoms. A
// plaintext row is decoded as stored; an encrypted region first reads the key bindings
// of the whole result, then opens each row's seal with the one sealed-row reader. Either
// way the payload filter comes before the engine read-budget charge, and a row is none
// when its key is gone, its payload is refused, or (LeftOut) its seal does not open.
// For statements run inside the caller's region stage; values of one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/keys/atom_key_slots.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/sealed/opened_atom_rows.h"
#include "keldorn-sql/types/value.h"
#include "keldorn/database.h"

namespace keldorn::mem {

class AtomRows {
 public:
  // `read.unopened` matters for an encrypted region only.
  AtomRows(Database& db, const Region& region, SealedRowRead read = {});

  // The select list; the id is always its first column.
  std::string_view columns() const;
  // Takes what the rows of one result need before any is turned.
  MemoryResult<void> bind(std::span<const sql::Row> rows);
  // Row i of the bound result as its atom.
  MemoryResult<std::optional<ProtectedHit>> atom(std::size_t i, std::span<const sql::Value> row);

 private:
  Database& db_;
  const Region& region_;
  SealedRowRead read_;
  bool sealed_;
  std::vector<std::optional<WrappedSlotKey>> keys_;
};

}  // namespace keldorn::mem
