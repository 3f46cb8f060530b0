// The layouts a statement over one table decodes through: one for everything it reads
// and, under a WHERE clause, one for the clause's columns with the rest to fill for the
// rows that pass. A table without VIRTUAL columns and without DEFAULTs gets no layout:
// whole rows through the plain row decoder cost no more there.
#pragma once

#include <memory>
#include <optional>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

struct FilterScanLayouts {
  std::shared_ptr<const ColumnScanLayout> filter_layout;
  // The statement's columns that filter_layout does not fill.
  std::shared_ptr<const ColumnScanLayout> completion_layout;
};

struct ScanLayoutSet {
  // Every column the statement reads.
  std::shared_ptr<const ColumnScanLayout> output_layout;
  std::optional<FilterScanLayouts> filter;
};

// Whether some column has a DEFAULT or is VIRTUAL.
bool table_needs_layout(const TableSchema& table);

// Every position the select reads: wildcards, expressions of the select list, WHERE,
// GROUP BY, HAVING and the ORDER BY items not bound to an output column.
std::vector<std::size_t> select_needed_columns(const TableSchema& table, const SelectStmt& select);

// The same without WHERE: what the select reads of rows its scan already filtered.
std::vector<std::size_t> select_filtered_row_columns(const TableSchema& table,
                                                     const SelectStmt& select);

// Null when the table needs no layout; Interrupted when the flag is set.
SqlResult<std::shared_ptr<const ColumnScanLayout>> select_scan_layout(
    const TableSchema& table, const SelectStmt& select, const buffer::CancelFlag* cancel);

SqlResult<std::optional<ScanLayoutSet>> table_scan_layout(const TableSchema& table,
                                                          const SelectStmt& select,
                                                          const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
