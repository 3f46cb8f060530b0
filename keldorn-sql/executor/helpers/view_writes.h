// INSERT, UPDATE and DELETE of a view: a view holds no rows, so each statement only
// hands rows of the view's shape to its INSTEAD OF row triggers, whose bodies do the
// real work. INSERT hands one NEW row per source row; UPDATE and DELETE read every
// view row that passes the WHERE first, then hand each as OLD (with NEW computed from
// the SET list over OLD for UPDATE). The view's columns are its declared aliases, else
// its result's names, each TEXT and nullable for the triggers. Without an enabled
// INSTEAD OF row trigger for the event the statement is refused with CannotModifyView.
// No statement-level trigger fires, and the count is the number of rows handed over.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> insert_into_view(txn::WriteTxn& txn, Catalog& catalog, const ViewDef& view,
                                          const InsertStmt& insert, std::span<const Value> params);
SqlResult<std::uint64_t> update_view(txn::WriteTxn& txn, Catalog& catalog, const ViewDef& view,
                                     const UpdateStmt& update);
SqlResult<std::uint64_t> delete_from_view(txn::WriteTxn& txn, Catalog& catalog, const ViewDef& view,
                                          const DeleteStmt& del);

}  // namespace keldorn::sql
