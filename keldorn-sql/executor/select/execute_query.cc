#include "keldorn-sql/executor/select/execute_query.h"

#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_with_ctes(const TableReadContext& from, const Catalog& catalog,
                                             const SelectQuery& query, CteScope& scope) {
  if (!query.ctes.empty()) {
    return std::unexpected(not_available_yet("WITH", kCteSubsystem));
  }
  auto result = execute_body(from, catalog, query.body, scope);
  if (!result) return std::unexpected(std::move(result.error()));
  return ExecutionResult::query(std::move(*result));
}

SqlResult<QueryResult> execute_body(const TableReadContext& from, const Catalog& catalog,
                                    const SelectBody& body, const CteScope& scope) {
  switch (body.kind()) {
    case SelectBody::Kind::Select:
      return execute_select(from, catalog, *std::get<Box<SelectStmt>>(body.node), scope);
    case SelectBody::Kind::Compound:
      return std::unexpected(not_available_yet("UNION, INTERSECT and EXCEPT", kSelectSubsystem));
    case SelectBody::Kind::Insert:
      return std::unexpected(not_available_yet("INSERT as a query body", kDmlSubsystem));
    case SelectBody::Kind::Update:
      return std::unexpected(not_available_yet("UPDATE as a query body", kDmlSubsystem));
    case SelectBody::Kind::Delete:
      return std::unexpected(not_available_yet("DELETE as a query body", kDmlSubsystem));
  }
  return std::unexpected(SqlError::plan("unknown query body (internal error)"));
}

}  // namespace keldorn::sql
