// The storage side of the table catalog that the table statements share: the
// "_schema" table made on first use, a table's record removed from it, and the entry
// count of a tree that may not exist. Each changes or reads storage only; the
// in-memory catalog is the caller's to change, and only once storage agreed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

inline constexpr std::string_view kSchemaTable = "_schema";
inline constexpr std::string_view kTriggersTable = "_triggers";

// Creates "_schema"; an existing one is success.
SqlResult<void> open_schema_table(txn::WriteTxn& txn);

// Deletes the lower-cased name's record; TableNotFound (the name as given) when
// "_schema" itself is missing. A missing record is no error.
SqlResult<void> delete_schema_record(txn::WriteTxn& txn, std::string_view table);

// None when no tree has the name.
SqlResult<std::optional<std::uint64_t>> table_entry_count_if_exists(txn::WriteTxn& txn,
                                                                    std::string_view tree);

}  // namespace keldorn::sql
