// A CREATE TABLE statement turned into its TableSchema, before any index: the column
// list with positions from 0 in declaration order, the primary key as positions, the
// table CHECKs and the foreign keys (parents and referenced columns folded to lower
// case, not yet checked), and the physical layout. The checks run in a fixed order and
// the first failure is the answer. ALTER TABLE and materialized views reuse the pieces.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// The stored column of a declaration: its name lower-cased, at `position`.
ColumnSchema column_from_spec(const ColumnSpec& spec, std::uint16_t position);

// GeneratedColumnReference naming (as written) the first column, in declaration order,
// whose generation expression refers to another generated column; a reference to
// itself is allowed.
SqlResult<void> check_generated_column_references(std::span<const ColumnSpec> columns);

// The schema with its physical layout; "unrepresentable schema column layout" (an
// internal error) when the layout cannot be built.
SqlResult<TableSchema> assemble_table_schema(std::string name, std::vector<ColumnSchema> columns,
                                             std::vector<std::uint16_t> primary_key,
                                             std::vector<TableCheckConstraint> checks,
                                             std::vector<ForeignKeySchema> foreign_keys);

// PrimaryKeyRequired, DuplicateColumn, the width limits, the generated-column rule,
// ColumnNotFound for key and foreign-key columns, in that order.
SqlResult<TableSchema> table_definition(const CreateTableStmt& create);

}  // namespace keldorn::sql
