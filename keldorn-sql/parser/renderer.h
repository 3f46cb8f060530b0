// The canonical SQL rendering of syntax trees: keywords in upper case, identifiers and
// literals as written, one space between words, and parentheses only where the tree
// has a `Nested` node or where operator precedence would otherwise read the text
// differently. For every tree the parser builds, parsing the rendering gives an equal
// tree, so stored texts never grow deeper on re-reading.
//
// Rendering recursion takes each step through the platform's stack-headroom facility,
// so arbitrarily deep trees render without overflowing the stack.
#pragma once

#include <string>

#include "keldorn-sql/parser/ast.h"

namespace keldorn::sql::parser {

std::string render(const Statement& statement);
std::string render(const Query& query);
std::string render(const Expr& expr);
std::string render(const DataType& type);
std::string render(const ObjectName& name);
std::string render(const Ident& ident);
std::string render(const Literal& literal);
std::string render(const SelectItem& item);
std::string render(const TableFactor& factor);
std::string render(const AlterTableOperation& operation);
std::string render(const DateTimeField& field);
// "JOIN", "LEFT JOIN", "CROSS APPLY", ...
std::string render(JoinOperator op);

class Renderer {
 public:
  explicit Renderer(std::string& out) : out_(out) {}

  void statement(const Statement& s);
  void query(const Query& q);
  void set_expr(const SetExpr& s);
  void expr(const Expr& e);
  void data_type(const DataType& t);
  void object_name(const ObjectName& n);
  void ident(const Ident& i);
  void literal(const Literal& l);
  void select_item(const SelectItem& item);
  void table_factor(const TableFactor& factor);
  void alter_operation(const AlterTableOperation& op);
  void date_time_field(const DateTimeField& f);

 private:
  template <typename Node>
  void node(const Node& n);

  void operand(const Expr& e, int min_prec, bool right_side);
  void expr_list(const ExprList& list);
  void function(const Function& f);
  void function_arg(const FunctionArg& arg);
  void window_spec(const WindowSpec& spec);
  void frame_bound(const WindowFrameBound& bound);
  void order_by(const std::vector<OrderByExpr>& items);
  void select(const Select& s);
  void select_head(const Select& s);
  void from_clause(const Select& s);
  void wildcard_options(const WildcardOptions& options);
  void table_with_joins(const TableWithJoins& twj);
  void table_alias(const std::optional<TableAlias>& alias);
  void hints_and_sample(const std::optional<ExprList>& hints,
                        const std::optional<TableSample>& sample);
  void optimizer_hint(const std::optional<std::string>& hint);
  void conflict_policy(const std::optional<ConflictPolicy>& policy);
  void json_table_columns(const std::vector<JsonTableColumn>& columns);
  void json_table_on(const JsonTableOn& on, std::string_view which);
  void idents(const std::vector<Ident>& list);
  void assignments(const std::vector<Assignment>& list);
  void returning(const std::optional<std::vector<SelectItem>>& items);
  void column_def(const ColumnDef& c);
  void column_option(const ColumnOption& o);
  void references(const ForeignKeyRef& ref);
  void characteristics(const ConstraintCharacteristics& c);
  void table_constraint(const TableConstraint& c);
  void index_columns(const std::vector<IndexColumn>& columns);

  void stmt(const InsertStmt& s);
  void stmt(const UpdateStmt& s);
  void stmt(const DeleteStmt& s);
  void stmt(const CreateTableStmt& s);
  void stmt(const CreateIndexStmt& s);
  void stmt(const AlterTableStmt& s);
  void stmt(const CreateTriggerStmt& s);
  void stmt(const CreateViewStmt& s);
  void stmt(const DropStmt& s);
  void stmt(const DropTriggerStmt& s);
  void stmt(const TruncateStmt& s);
  void stmt(const StartTransactionStmt& s);
  void stmt(const CommitStmt& s);
  void stmt(const RollbackStmt& s);
  void stmt(const SavepointStmt& s);
  void stmt(const ReleaseSavepointStmt& s);
  void stmt(const SetTimeZoneStmt& s);
  void stmt(const SetVariableStmt& s);
  void stmt(const ExplainStmt& s);
  void stmt(const UnsupportedStmt& s);
  void stmt(const Box<Query>& q);

  std::string& out_;
};

}  // namespace keldorn::sql::parser
