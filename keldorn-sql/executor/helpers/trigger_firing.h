// Running triggers. Row triggers fire once per changed row with its OLD and NEW images
// installed as the thread's trigger row frame; statement triggers fire once per
// statement, with their REFERENCING OLD/NEW TABLE names bound to transition tables of
// the captured rows for as long as the body runs. Triggers of a table fire in name
// order, each only while enabled and when its WHEN condition holds; the first error
// ends the firing and becomes the statement's. Bodies and WHEN conditions are parsed
// once per catalog generation and reused by every firing until the catalog changes.
//
// Firings nest (a body's statements fire further triggers) at most 32 deep on one
// thread, each level on a stack with room for it, and every level polls the
// statement's cancellation: a trigger that feeds itself ends with "trigger recursion
// limit (32) exceeded" or Interrupted, never by exhausting the stack.
// Several operators call this entry point, implemented in triggers/trigger_firing.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

inline constexpr std::uint32_t kMaxTriggerDepth = 32;

// The event a statement fires: for an UPDATE, the lower-cased columns it assigns.
struct TriggerChange {
  TriggerEvent::Kind kind = TriggerEvent::Kind::Insert;
  std::span<const std::string> assigned;
};

// Whether any enabled trigger of the target (any timing and granularity) is for the
// event.
bool has_enabled_triggers(const Catalog& catalog, std::string_view target,
                          const TriggerChange& change);
// Whether an enabled trigger of that timing and granularity is for the event.
bool has_enabled_triggers(const Catalog& catalog, std::string_view target,
                          const TriggerChange& change, TriggerTiming timing,
                          TriggerGranularity granularity);

// The row triggers of the timing for one changed row; true when an INSTEAD OF body ran.
SqlResult<bool> fire_triggers(txn::WriteTxn& txn, Catalog& catalog, std::string_view target,
                              const TriggerChange& change, TriggerTiming timing,
                              std::span<const ColumnSchema> columns, const Row* old_row,
                              const Row* new_row);

// The statement triggers of the timing, with the statement's captured rows behind their
// transition tables.
SqlResult<void> fire_statement_triggers(txn::WriteTxn& txn, Catalog& catalog,
                                        std::string_view target, const TriggerChange& change,
                                        TriggerTiming timing, std::span<const ColumnSchema> columns,
                                        std::span<const Row> old_rows,
                                        std::span<const Row> new_rows);

}  // namespace keldorn::sql
