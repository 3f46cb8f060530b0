// The plan that brings a catalog's constraint indexes into shape: a unique index over
// a primary key whose columns compare under a non-binary collation ("__pk_{}"), and a
// non-unique index over each foreign key's child columns ("__fk_{}_{}"), wherever no
// existing index backs the constraint. Planning is pure; building the trees, filling
// them and saving the schemas is the DDL layer's, behind ConstraintIndexBuilder.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// Key collation of a column: its collation for Text, IntervalLength or none for
// Interval, none for every other type.
std::optional<Collation> effective_collation(const ColumnSchema& column);

// Per referenced column its effective collation in the parent, or the error of the
// catalog's resolution (ForeignKeyViolation "foreign key column count mismatch", ...).
using ForeignKeyResolver = std::function<SqlResult<std::vector<std::optional<Collation>>>(
    const TableSchema& parent, const ForeignKeySchema& fk)>;

struct ConstraintIndexChange {
  std::string table;
  std::vector<IndexDef> new_indexes;
};

// Tables in name order (bytewise, shorter first), each with the definitions it lacks;
// tables lacking none are left out. TableNotFound names a missing parent table.
SqlResult<std::vector<ConstraintIndexChange>> plan_constraint_indexes(
    std::span<const TableSchema> tables, const ForeignKeyResolver& resolve);

// The UniqueViolation of stored rows whose primary keys clash under the declared
// collation.
SqlError primary_key_collation_violation(std::string_view table);

// What running the plan needs of the DDL layer and the catalog.
class ConstraintIndexBuilder {
 public:
  virtual ~ConstraintIndexBuilder() = default;
  // Compiles the definition, creates its tree "__idx_{}_{}" and fills it from the
  // table's rows, then saves the changed schema.
  virtual SqlResult<void> build(const TableSchema& changed, const IndexDef& index) = 0;
  virtual SqlResult<void> save(const TableSchema& changed) = 0;
};

// Appends each change's definitions to its table, builds them and saves the table; the
// first failure ends the run (the caller's savepoint undoes it). Without a builder it
// fails with Unsupported.
SqlResult<std::vector<TableSchema>> run_constraint_index_plan(
    std::span<const TableSchema> tables, std::span<const ConstraintIndexChange> plan,
    ConstraintIndexBuilder* builder);

}  // namespace keldorn::sql
