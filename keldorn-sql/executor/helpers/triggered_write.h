// The triggers one INSERT, UPDATE or DELETE of a table fires around its rows: the
// BEFORE statement triggers first, BEFORE and AFTER row triggers around each row it
// writes, then the AFTER statement triggers over the rows it captured for their
// transition tables (captured only when such a trigger reads them). A write with no
// enabled trigger for its event costs one catalog probe and captures nothing.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/trigger_firing.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

class TriggeredWrite {
 public:
  TriggeredWrite(txn::WriteTxn& txn, Catalog& catalog, const TableSchema& table,
                 TriggerChange change);

  bool active() const { return active_; }
  bool fires_before_rows() const { return before_rows_; }

  SqlResult<void> before_statement();
  SqlResult<void> before_row(const Row* old_row, const Row* new_row);
  SqlResult<void> after_row(const Row* old_row, const Row* new_row);
  SqlResult<void> after_statement();

 private:
  txn::WriteTxn& txn_;
  Catalog& catalog_;
  const TableSchema& table_;
  TriggerChange change_;
  bool active_ = false;
  bool before_rows_ = false;
  bool after_rows_ = false;
  bool captures_ = false;
  std::vector<Row> old_rows_;
  std::vector<Row> new_rows_;
};

}  // namespace keldorn::sql
