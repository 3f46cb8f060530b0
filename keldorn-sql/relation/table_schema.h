// The description of a relation: the catalog record of a stored table, and of every
// relation the planner holds as rows (CTE results, view and derived-table rows,
// transition tables). Records are never changed in place; every change builds a new
// one through build_physical_layout, which derives the physical layout: which slot of
// a stored row holds each non-key column, with dropped columns leaving their slot
// behind. Key columns have no slot: their values are the row's B+tree key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/schema_kinds.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Schemas hold each stored expression, shared between clones, beside its SQL text.
using ExprPtr = std::shared_ptr<const Expr>;

inline constexpr std::size_t kMaxLogicalColumns = 65535;
// physical_to_logical entry of a slot left behind by a dropped column.
inline constexpr std::size_t kDroppedSlot = std::numeric_limits<std::size_t>::max();

struct ColumnSchema {
  std::string name;
  DataType data_type;
  // Always the column's index in TableSchema::columns.
  std::uint16_t position = 0;
  bool nullable = true;
  ExprPtr default_expr;
  std::optional<std::string> default_sql;
  ExprPtr check_expr;
  std::optional<std::string> check_sql;
  std::optional<std::string> check_name;
  ExprPtr generated_expr;
  std::optional<std::string> generated_sql;
  std::optional<GeneratedKind> generated_kind;
  Collation collation = Collation::Binary;

  bool is_virtual() const { return generated_kind == GeneratedKind::Virtual; }
};

struct ColumnKey {
  std::uint16_t position = 0;
  Collation collation = Collation::Binary;
};

struct ExpressionKey {
  ExprPtr expr;
  std::string sql;
};

using IndexKeyPart = std::variant<ColumnKey, ExpressionKey>;

struct IndexDef {
  std::string name;
  std::vector<IndexKeyPart> key_parts;
  bool unique = false;
  IndexKind kind;
  ExprPtr predicate_expr;
  std::optional<std::string> predicate_sql;
  std::vector<std::uint16_t> ann_filter_cols;

  bool is_pure_column_index() const;
};

struct ForeignKeySchema {
  std::optional<std::string> name;
  std::vector<std::uint16_t> columns;
  std::string foreign_table;
  std::vector<std::string> referred_columns;
  FkAction on_delete = FkAction::NoAction;
  FkAction on_update = FkAction::NoAction;
  bool deferrable = false;
  bool initially_deferred = false;

  friend bool operator==(const ForeignKeySchema&, const ForeignKeySchema&) = default;
};

struct TableSchema {
  std::string name;
  std::vector<ColumnSchema> columns;
  std::vector<std::uint16_t> primary_key;
  std::vector<IndexDef> indexes;
  std::vector<TableCheckConstraint> check_constraints;
  std::vector<ForeignKeySchema> foreign_keys;
  std::vector<std::uint16_t> dropped_positions;
  bool strict = false;

  // Derived by build_physical_layout.
  std::vector<std::size_t> key_columns;
  std::vector<std::size_t> value_columns;
  // Per physical slot the logical column stored there, or kDroppedSlot.
  std::vector<std::size_t> physical_to_logical;
  // Per entry of value_columns its physical slot.
  std::vector<std::uint16_t> physical_positions;
  bool has_virtual_columns = false;

  std::size_t physical_column_count() const { return physical_to_logical.size(); }
};

struct TableParts {
  std::string name;
  std::vector<ColumnSchema> columns;
  std::vector<std::uint16_t> primary_key;
  std::vector<IndexDef> indexes;
  std::vector<TableCheckConstraint> check_constraints;
  std::vector<ForeignKeySchema> foreign_keys;
  std::vector<std::uint16_t> dropped_positions;
};

// A record with the derived fields computed and `strict` false; InvalidValue when the
// columns or dropped positions cannot be laid out.
SqlResult<TableSchema> build_physical_layout(TableParts parts);

// The checks every stored record passes, including the row header's column limit.
SqlResult<void> validate_column_positions(const TableSchema& schema);

// Records equal field by field, expressions compared by their SQL text and presence.
bool same_schema(const TableSchema& a, const TableSchema& b);

}  // namespace keldorn::sql
