/*
 * Works out once, on construction, which trigger work a table write needs, then does it as the
 * caller brackets the write with the before and after calls. The flags set at the start let each
 * later call return early when it has nothing to fire. Row copies gathered by after_row are what
 * after_statement passes on, so that call belongs after the last row.
 */
#include "keldorn-sql/executor/helpers/triggered_write.h"

#include "keldorn-sql/schema/table_triggers.h"

namespace keldorn::sql {

// The transaction, catalog and table are held by reference and the assigned column names in the
// change as a span, so all of them must outlive this object.
TriggeredWrite::TriggeredWrite(txn::WriteTxn& txn, Catalog& catalog, const TableSchema& table,
                               TriggerChange change)
    : txn_(txn), catalog_(catalog), table_(table), change_(change) {
  active_ = has_enabled_triggers(catalog, table.name, change_);
  // Returning here leaves the other flags false, so every later call does nothing.
  if (!active_) return;
  before_rows_ = has_enabled_triggers(catalog, table.name, change_, TriggerTiming::Before,
                                      TriggerGranularity::ForEachRow);
  after_rows_ = has_enabled_triggers(catalog, table.name, change_, TriggerTiming::After,
                                     TriggerGranularity::ForEachRow);
  for (const TriggerDef& trigger : table_triggers(catalog, table.name)) {
    captures_ = captures_ || (trigger.enabled && trigger.referencing &&
                              trigger.granularity == TriggerGranularity::ForEachStatement &&
                              trigger.timing == TriggerTiming::After);
  }
}

SqlResult<void> TriggeredWrite::before_statement() {
  if (!active_) return {};
  // No row has been written yet, so both transition tables are empty.
  return fire_statement_triggers(txn_, catalog_, table_.name, change_, TriggerTiming::Before,
                                 table_.columns, {}, {});
}

SqlResult<void> TriggeredWrite::before_row(const Row* old_row, const Row* new_row) {
  if (!before_rows_) return {};
  auto fired = fire_triggers(txn_, catalog_, table_.name, change_, TriggerTiming::Before,
                             table_.columns, old_row, new_row);
  // Only the error is passed on; the flag in a successful result reports an INSTEAD OF body, which
  // this timing does not run.
  if (!fired) return std::unexpected(std::move(fired.error()));
  return {};
}

SqlResult<void> TriggeredWrite::after_row(const Row* old_row, const Row* new_row) {
  if (!active_) return {};
  // Capturing comes before the row-trigger test because a statement trigger may need the rows when
  // no AFTER row trigger exists. A null image is skipped, so a write with only new rows leaves
  // old_rows_ empty.
  if (captures_) {
    if (old_row != nullptr) old_rows_.push_back(*old_row);
    if (new_row != nullptr) new_rows_.push_back(*new_row);
  }
  if (!after_rows_) return {};
  auto fired = fire_triggers(txn_, catalog_, table_.name, change_, TriggerTiming::After,
                             table_.columns, old_row, new_row);
  if (!fired) return std::unexpected(std::move(fired.error()));
  return {};
}

SqlResult<void> TriggeredWrite::after_statement() {
  if (!active_) return {};
  return fire_statement_triggers(txn_, catalog_, table_.name, change_, TriggerTiming::After,
                                 table_.columns, old_rows_, new_rows_);
}

}  // namespace keldorn::sql
