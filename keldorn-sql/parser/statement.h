// A converted SQL statement: the only thing the SQL front end hands to the rest of the
// engine. One of 26 kinds in a fixed order (consumers dispatch on `kind()`), each with
// the record it carries. Every record owns all it holds and refers neither to the SQL
// text nor to the syntax tree; statements copy deeply and compare by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keldorn-sql/parser/box.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/parser/schema_kinds.h"
#include "keldorn-sql/types/collation.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

struct Statement;

// ---------------------------------------------------------------------------
// CREATE TABLE and ALTER TABLE

struct ColumnSpec {
  std::string name;  // as written
  DataType data_type;
  bool nullable = true;
  bool is_primary_key = false;
  // Each *_expr was converted from its *_sql twin, the canonical text of the parsed
  // expression; the catalog stores the text and parses it again.
  std::optional<Expr> default_expr;
  std::optional<std::string> default_sql;
  std::optional<Expr> check_expr;
  std::optional<std::string> check_sql;
  std::optional<std::string> check_name;
  std::optional<Expr> generated_expr;
  std::optional<std::string> generated_sql;
  std::optional<GeneratedKind> generated_kind;
  Collation collation = Collation::Binary;
  bool operator==(const ColumnSpec&) const = default;
};

struct ForeignKeyDef {
  std::optional<std::string> name;            // as written
  std::vector<std::string> columns;           // lower case
  std::string foreign_table;                  // as written
  std::vector<std::string> referred_columns;  // lower case; may be empty
  FkAction on_delete = FkAction::NoAction;
  FkAction on_update = FkAction::NoAction;
  bool deferrable = false;
  bool initially_deferred = false;
  bool operator==(const ForeignKeyDef&) const = default;
};

struct UniqueIndexDef {
  std::optional<std::string> name;   // as written
  std::vector<std::string> columns;  // lower case
  bool operator==(const UniqueIndexDef&) const = default;
};

struct CreateTableStmt {
  std::string name;  // as written
  std::vector<ColumnSpec> columns;
  std::vector<std::string> primary_key;  // column names as written
  bool if_not_exists = false;
  std::vector<TableCheckConstraint> check_constraints;
  std::vector<ForeignKeyDef> foreign_keys;
  std::vector<UniqueIndexDef> unique_indices;
  bool strict = false;
  bool temporary = false;
  bool operator==(const CreateTableStmt&) const = default;
};

struct AlterTableOp {
  struct AddColumn {
    ColumnSpec column;
    std::optional<ForeignKeyDef> foreign_key;
    bool if_not_exists = false;
    std::optional<UniqueIndexDef> unique;  // an inline UNIQUE, with its CONSTRAINT name
    bool operator==(const AddColumn&) const = default;
  };
  struct DropColumn {
    std::string name;
    bool if_exists = false;
    bool operator==(const DropColumn&) const = default;
  };
  struct RenameColumn {
    std::string old_name;
    std::string new_name;
    bool operator==(const RenameColumn&) const = default;
  };
  struct RenameTable {
    std::string new_name;
    bool operator==(const RenameTable&) const = default;
  };
  struct EnableTrigger {
    std::string name;  // lower case
    bool operator==(const EnableTrigger&) const = default;
  };
  struct DisableTrigger {
    std::string name;  // lower case
    bool operator==(const DisableTrigger&) const = default;
  };
  struct EnableAllTriggers {
    bool operator==(const EnableAllTriggers&) const = default;
  };
  struct DisableAllTriggers {
    bool operator==(const DisableAllTriggers&) const = default;
  };
  std::variant<AddColumn, DropColumn, RenameColumn, RenameTable, EnableTrigger, DisableTrigger,
               EnableAllTriggers, DisableAllTriggers>
      node;
  bool operator==(const AlterTableOp&) const = default;
};

struct AlterTableStmt {
  std::string table;  // as written
  AlterTableOp op;
  bool operator==(const AlterTableStmt&) const = default;
};

// ---------------------------------------------------------------------------
// CREATE INDEX

// An expression key: the converted expression and the canonical text it came from.
struct IndexKeyExpr {
  Expr expr;
  std::string sql;
  bool operator==(const IndexKeyExpr&) const = default;
};

struct CreateIndexStmt {
  std::string index_name;            // as written
  std::string table_name;            // as written
  std::vector<std::string> columns;  // per key: the column as written, or the key's text
  std::vector<std::optional<IndexKeyExpr>> key_exprs;  // per key; absent for column keys
  bool unique = false;
  bool if_not_exists = false;
  std::optional<std::string> predicate_sql;
  std::optional<Expr> predicate_expr;
  std::vector<std::uint8_t> collations;  // per key: a Collation, or kNoCollationByte
  IndexKind kind;
  std::vector<std::string> ann_filter_cols;  // lower case
  bool concurrently = false;
  bool operator==(const CreateIndexStmt&) const = default;
};

// ---------------------------------------------------------------------------
// Triggers

enum class TriggerTiming : std::uint8_t { Before = 0, After = 1, InsteadOf = 2 };
enum class TriggerGranularity : std::uint8_t { ForEachRow = 0, ForEachStatement = 1 };

struct TriggerEvent {
  enum class Kind : std::uint8_t { Insert, Update, Delete };
  Kind kind = Kind::Insert;
  std::vector<std::string> columns;  // UPDATE OF, lower case
  bool operator==(const TriggerEvent&) const = default;
};

struct TransitionTables {
  std::optional<std::string> new_table_alias;  // as written
  std::optional<std::string> old_table_alias;  // as written
  bool operator==(const TransitionTables&) const = default;
};

struct CreateTriggerStmt {
  std::string name;  // as written
  TriggerTiming timing = TriggerTiming::Before;
  std::vector<TriggerEvent> events;
  std::string target;  // as written
  TriggerGranularity granularity = TriggerGranularity::ForEachRow;
  std::optional<TransitionTables> referencing;
  std::optional<std::string> when_sql;
  std::optional<Expr> when_expr;
  std::string body_sql;  // the body statements' canonical texts joined with ";"
  std::vector<Statement> body;
  bool if_not_exists = false;
  bool operator==(const CreateTriggerStmt&) const = default;
};

// ---------------------------------------------------------------------------
// DROP, TRUNCATE, views, materialised views, REINDEX

struct DropTableStmt {
  std::string name;  // as written
  bool if_exists = false;
  bool operator==(const DropTableStmt&) const = default;
};

struct DropIndexStmt {
  std::string index_name;
  bool if_exists = false;
  bool operator==(const DropIndexStmt&) const = default;
};

struct DropViewStmt {
  std::string name;
  bool if_exists = false;
  bool operator==(const DropViewStmt&) const = default;
};

struct DropMatviewStmt {
  std::string name;
  bool if_exists = false;
  bool cascade = false;
  bool operator==(const DropMatviewStmt&) const = default;
};

struct DropTriggerStmt {
  std::string name;
  std::optional<std::string> table;
  bool if_exists = false;
  bool operator==(const DropTriggerStmt&) const = default;
};

struct TruncateStmt {
  std::vector<std::string> tables;  // as written; never empty
  bool operator==(const TruncateStmt&) const = default;
};

struct CreateViewStmt {
  std::string name;                         // as written
  std::string sql;                          // the canonical text of the view's query
  std::vector<std::string> column_aliases;  // lower case
  bool or_replace = false;
  bool if_not_exists = false;
  bool operator==(const CreateViewStmt&) const = default;
};

struct CreateMatviewStmt {
  std::string name;
  std::string select_sql;     // the canonical text of the defining query
  SelectQuery select_parsed;  // that text parsed again
  bool with_data = true;
  bool if_not_exists = false;
  bool operator==(const CreateMatviewStmt&) const = default;
};

struct RefreshMatviewStmt {
  std::string name;
  bool concurrently = false;
  bool operator==(const RefreshMatviewStmt&) const = default;
};

struct ReindexTarget {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Table {
    std::string name;
    bool operator==(const Table&) const = default;
  };
  struct Index {
    std::string name;
    bool operator==(const Index&) const = default;
  };
  // REINDEX name: the handler decides whether it names a table or an index.
  struct TableOrIndex {
    std::string name;
    bool operator==(const TableOrIndex&) const = default;
  };
  std::variant<All, Table, Index, TableOrIndex> node;
  bool operator==(const ReindexTarget&) const = default;
};

// ---------------------------------------------------------------------------
// Transactions and session

enum class AccessMode : std::uint8_t { Default, ReadWrite, ReadOnly };

struct TimezoneSetting {
  struct Default {
    bool operator==(const Default&) const = default;
  };
  struct Local {
    bool operator==(const Local&) const = default;
  };
  struct Named {
    std::string name;  // as written, resolved when applied
    bool operator==(const Named&) const = default;
  };
  struct OffsetSeconds {
    std::int32_t seconds = 0;  // east of UTC, within -57599..57599
    bool operator==(const OffsetSeconds&) const = default;
  };
  std::variant<Default, Local, Named, OffsetSeconds> node;
  bool operator==(const TimezoneSetting&) const = default;
};

// ---------------------------------------------------------------------------

struct Statement {
  enum class Kind : std::uint8_t {
    CreateTable,
    DropTable,
    CreateIndex,
    DropIndex,
    CreateView,
    DropView,
    CreateMaterializedView,
    RefreshMaterializedView,
    DropMaterializedView,
    Reindex,
    CreateTrigger,
    DropTrigger,
    AlterTable,
    Insert,
    Select,
    Update,
    Delete,
    Truncate,
    Begin,
    Commit,
    Rollback,
    Savepoint,
    ReleaseSavepoint,
    RollbackTo,
    SetTimezone,
    Explain,
  };
  static constexpr std::size_t kKindCount = 26;

  struct Begin {
    AccessMode access_mode = AccessMode::Default;
    bool operator==(const Begin&) const = default;
  };
  struct Commit {
    bool operator==(const Commit&) const = default;
  };
  struct Rollback {
    bool operator==(const Rollback&) const = default;
  };
  struct Savepoint {
    std::string name;  // lower case
    bool operator==(const Savepoint&) const = default;
  };
  struct ReleaseSavepoint {
    std::string name;  // lower case
    bool operator==(const ReleaseSavepoint&) const = default;
  };
  struct RollbackTo {
    std::string name;  // lower case
    bool operator==(const RollbackTo&) const = default;
  };
  struct SetTimezone {
    TimezoneSetting zone;
    bool local = false;
    bool operator==(const SetTimezone&) const = default;
  };
  struct Explain {
    Box<Statement> inner;  // always present
    bool analyze = false;
    bool operator==(const Explain&) const = default;
  };

  std::variant<CreateTableStmt, DropTableStmt, CreateIndexStmt, DropIndexStmt, CreateViewStmt,
               DropViewStmt, CreateMatviewStmt, RefreshMatviewStmt, DropMatviewStmt, ReindexTarget,
               CreateTriggerStmt, DropTriggerStmt, AlterTableStmt, InsertStmt, SelectQuery,
               UpdateStmt, DeleteStmt, TruncateStmt, Begin, Commit, Rollback, Savepoint,
               ReleaseSavepoint, RollbackTo, SetTimezone, Explain>
      node;

  Kind kind() const { return static_cast<Kind>(node.index()); }

  template <typename T>
  T* get_if() {
    return std::get_if<T>(&node);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&node);
  }

  bool operator==(const Statement&) const = default;
};

// The kind's name, e.g. "CreateIndex".
std::string_view statement_kind_name(Statement::Kind kind);

}  // namespace keldorn::sql
