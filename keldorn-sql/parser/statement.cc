/*
 * Gives each statement kind a printable name by indexing a table with the enum value.
 */
#include "keldorn-sql/parser/statement.h"

#include <array>

namespace keldorn::sql {

namespace {

constexpr std::array<std::string_view, Statement::kKindCount> kKindNames = {
    "CreateTable",
    "DropTable",
    "CreateIndex",
    "DropIndex",
    "CreateView",
    "DropView",
    "CreateMaterializedView",
    "RefreshMaterializedView",
    "DropMaterializedView",
    "Reindex",
    "CreateTrigger",
    "DropTrigger",
    "AlterTable",
    "Insert",
    "Select",
    "Update",
    "Delete",
    "Truncate",
    "Begin",
    "Commit",
    "Rollback",
    "Savepoint",
    "ReleaseSavepoint",
    "RollbackTo",
    "SetTimezone",
    "Explain",
};

// Ties the variant's size to the count. Order is not checked, so a new kind must take the same
// position in the enum, the variant and the names.
static_assert(std::variant_size_v<decltype(Statement::node)> == Statement::kKindCount);

}  // namespace

std::string_view statement_kind_name(Statement::Kind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

}  // namespace keldorn::sql
