// The converted query records: a whole query (`SelectQuery`) with its WITH list, its
// body (a SELECT block, a set operation or, as the body of a WITH query or CTE, a
// data-modifying statement), the SELECT block with its FROM sources and joins, and the
// INSERT, UPDATE and DELETE records that such bodies and the statements share.
//
// Every record owns what it holds and supports deep copy and equality. Fields are in
// declaration order as the debug rendering shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/box.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

struct SelectStmt;
struct CompoundSelect;
struct InsertStmt;
struct UpdateStmt;
struct DeleteStmt;

// One select-list or RETURNING item.
struct SelectItem {
  enum class Kind : std::uint8_t { Expr, AllColumns, AllFromOld, AllFromNew };
  Kind kind = Kind::Expr;
  sql::Expr expr;                    // Kind::Expr only
  std::optional<std::string> alias;  // Kind::Expr only; as written
  bool operator==(const SelectItem&) const = default;
};

struct SelectBody {
  enum class Kind : std::uint8_t { Select, Compound, Insert, Update, Delete };
  std::variant<Box<SelectStmt>, Box<CompoundSelect>, Box<InsertStmt>, Box<UpdateStmt>,
               Box<DeleteStmt>>
      node;
  Kind kind() const { return static_cast<Kind>(node.index()); }
  bool operator==(const SelectBody&) const = default;
};

struct CteDefinition {
  std::string name;                         // ASCII lower case
  std::vector<std::string> column_aliases;  // lower case; empty when none were written
  SelectBody body;
  bool operator==(const CteDefinition&) const = default;
};

struct SelectQuery {
  std::vector<CteDefinition> ctes;  // empty without WITH
  bool recursive = false;
  SelectBody body;
  bool operator==(const SelectQuery&) const = default;
};

enum class CompoundOp : std::uint8_t { Union, Intersect, Except };

struct CompoundSelect {
  CompoundOp op = CompoundOp::Union;
  bool all = false;
  SelectBody left;
  SelectBody right;
  std::vector<OrderByItem> order_by;
  std::optional<Expr> limit;
  std::optional<Expr> offset;
  bool operator==(const CompoundSelect&) const = default;
};

struct DerivedTable {
  SelectQuery query;
  bool lateral = false;
  std::string alias;
  bool operator==(const DerivedTable&) const = default;
};

struct JsonTableColumn {
  enum class Kind : std::uint8_t { Named, Ordinality, Nested };
  Kind kind = Kind::Named;
  std::string name;                      // Named, Ordinality; as written
  DataType ty;                           // Named
  std::string path;                      // Named, Nested
  bool exists = false;                   // Named: EXISTS PATH
  std::vector<JsonTableColumn> columns;  // Nested
  bool operator==(const JsonTableColumn&) const = default;
};

struct JsonTableSpec {
  Expr source;
  std::string root_path;
  std::vector<JsonTableColumn> columns;
  bool operator==(const JsonTableSpec&) const = default;
};

// One FROM source: a table (or table function), a derived table or a JSON_TABLE.
struct FromSource {
  // The table name as written (parts joined with "."); for a derived table its alias;
  // for a JSON_TABLE its alias, else "json_table".
  std::string name;
  std::optional<std::string> alias;  // tables only, as written
  // Table functions and JSON_TABLE: the names given to their first columns, lower case;
  // empty when no column list was written.
  std::vector<std::string> column_aliases;
  std::optional<std::vector<Expr>> args;  // table functions only
  Box<DerivedTable> derived;              // derived tables only
  Box<JsonTableSpec> json_table;          // JSON_TABLE only
  bool operator==(const FromSource&) const = default;
};

enum class JoinType : std::uint8_t { Inner, Cross, Left, Right, FullOuter };

struct JoinClause {
  JoinType join_type = JoinType::Inner;
  FromSource table;
  std::optional<Expr> on_clause;
  bool operator==(const JoinClause&) const = default;
};

struct SelectStmt {
  std::vector<SelectItem> columns;
  // The first FROM source (all absent without FROM), as a FromSource fills them.
  std::optional<std::string> from;
  std::optional<std::string> from_alias;
  Box<DerivedTable> from_subquery;
  std::optional<std::vector<Expr>> from_args;
  Box<JsonTableSpec> from_json_table;
  std::vector<std::string> from_column_aliases;
  // The joins of the first FROM item, then each further FROM item as a Cross join
  // followed by its own joins.
  std::vector<JoinClause> joins;
  bool distinct = false;
  std::optional<Expr> where_clause;
  // Set by the query level; empty on a branch of a set operation.
  std::vector<OrderByItem> order_by;
  std::optional<Expr> limit;
  std::optional<Expr> offset;
  std::vector<Expr> group_by;
  std::optional<Expr> having;
  bool operator==(const SelectStmt&) const = default;
};

// Fills the six `from` fields of a SELECT block from one converted source.
void set_first_from(SelectStmt& select, FromSource source);
// The first FROM source of a SELECT block as one source again (a copy); a derived table
// is named by its alias.
FromSource first_from(const SelectStmt& select);

// ---------------------------------------------------------------------------
// INSERT, UPDATE and DELETE

struct InsertSource {
  // Rows as written; their lengths may differ (execution checks them).
  struct Values {
    std::vector<std::vector<Expr>> rows;
    bool operator==(const Values&) const = default;
  };
  std::variant<Values, SelectQuery> node;  // Values, Select
  bool operator==(const InsertSource&) const = default;
};

struct ConflictTarget {
  struct Columns {
    std::vector<std::string> names;  // lower case
    bool operator==(const Columns&) const = default;
  };
  struct Constraint {
    std::string name;  // lower case
    bool operator==(const Constraint&) const = default;
  };
  std::variant<Columns, Constraint> node;
  bool operator==(const ConflictTarget&) const = default;
};

struct ConflictAction {
  struct DoNothing {
    bool operator==(const DoNothing&) const = default;
  };
  struct DoUpdate {
    // (column, value); values may name the proposed row as `excluded`.
    std::vector<std::pair<std::string, Expr>> assignments;
    std::optional<Expr> where_clause;
    bool operator==(const DoUpdate&) const = default;
  };
  std::variant<DoNothing, DoUpdate> node;
  bool operator==(const ConflictAction&) const = default;
};

struct OnConflictClause {
  std::optional<ConflictTarget> target;
  ConflictAction action;
  bool operator==(const OnConflictClause&) const = default;
};

struct InsertStmt {
  std::string table;                 // lower case
  std::vector<std::string> columns;  // lower case; empty when no list was written
  InsertSource source;
  std::optional<OnConflictClause> on_conflict;
  std::optional<std::vector<SelectItem>> returning;
  bool operator==(const InsertStmt&) const = default;
};

struct UpdateStmt {
  std::string table;
  std::vector<std::pair<std::string, Expr>> assignments;  // (column as written, value)
  std::optional<Expr> where_clause;
  std::optional<std::vector<SelectItem>> returning;
  bool operator==(const UpdateStmt&) const = default;
};

struct DeleteStmt {
  std::string table;
  std::optional<Expr> where_clause;
  std::optional<std::vector<SelectItem>> returning;
  bool operator==(const DeleteStmt&) const = default;
};

}  // namespace keldorn::sql
