// The name of a constraint index a table statement generates ("__uq_{t}_{pos}",
// "__pk_{t}", "__fk_{t}_{name|pos}"): the candidate, or the first of "{candidate}_1",
// "{candidate}_2", ... that is free. A name is taken when an index of the table has it
// (ASCII case ignored), when for a catalog-wide name any index of any table has it, or
// when its storage tree "__idx_{t}_{name}" already exists, since another table's index
// can spell the same tree.
#pragma once

#include <string>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<std::string> choose_constraint_index_name(txn::WriteTxn& txn, const Catalog& catalog,
                                                    const TableSchema& table, std::string candidate,
                                                    bool catalog_wide);

}  // namespace keldorn::sql
