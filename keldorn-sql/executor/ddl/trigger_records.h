// A table's triggers as DROP TABLE and ALTER TABLE remove them: the record in
// "_triggers" (storage) and the list the catalog files under the table (memory). The
// storage step comes first; the catalog step is the statement's last.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Makes sure "_triggers" exists and deletes the lower-cased name's record; a missing
// record is no error.
SqlResult<void> delete_trigger_record(txn::WriteTxn& txn, std::string_view trigger);

// Takes out the list filed under the lower-cased table name; the generation grows by
// one when the list held a trigger.
std::vector<TriggerDef> remove_table_triggers(Catalog& catalog, std::string_view table);

}  // namespace keldorn::sql
