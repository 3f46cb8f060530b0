/*
 * Creates, replaces and drops views. Each handler settles name clashes and the IF [NOT] EXISTS
 * cases first, then changes the stored record through the transaction, and updates `catalog.views`
 * last by register_view or unregister_view. An error from storage therefore returns before the
 * catalog in memory has changed.
 */
#include "keldorn-sql/executor/ddl/view_definitions.h"

#include <span>
#include <string>

#include "keldorn-sql/executor/ddl/relation_names.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-txn/write_txn_delete.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_create_view(txn::WriteTxn& txn, Catalog& catalog,
                                               const CreateViewStmt& create) {
  const std::string key = ascii_lower(create.name);
  // This test does not look at views, so OR REPLACE gets past it to the lookup below, but it
  // cannot replace a table or materialized view.
  if (relation_name_in_use(catalog, key)) {
    return std::unexpected(SqlError::table_already_exists(create.name));
  }
  const ViewDef* existing = get_view(catalog, key);
  if (existing != nullptr && !create.or_replace) {
    // Returns before the body is parsed, so its text is not checked in this case. With OR REPLACE
    // also set, this branch is not reached.
    if (create.if_not_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::view_already_exists(existing->name));
  }
  auto body = parse_statement(create.sql, true);
  if (!body) return std::unexpected(std::move(body.error()));
  const auto* query = body->get_if<SelectQuery>();
  // Being a SelectQuery is not enough, since its body may itself be an INSERT, UPDATE or DELETE.
  if (query == nullptr || query->body.kind() == SelectBody::Kind::Insert ||
      query->body.kind() == SelectBody::Kind::Update ||
      query->body.kind() == SelectBody::Kind::Delete) {
    return std::unexpected(SqlError::parse("view body must be a SELECT statement"));
  }
  ViewDef view{key, create.sql, create.column_aliases};
  if (existing != nullptr) {
    // The old record goes before the new one is written under the same key.
    if (auto deleted = delete_view_entry(txn, key); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
  }
  if (auto stored = put_view_definition(txn, view); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // May overwrite the definition `existing` points to, so that pointer is not read past here.
  register_view(catalog, std::move(view));
  return ExecutionResult::ok();
}

SqlResult<ExecutionResult> execute_drop_view(txn::WriteTxn& txn, Catalog& catalog,
                                             const DropViewStmt& drop) {
  const std::string key = ascii_lower(drop.name);
  if (get_view(catalog, key) == nullptr) {
    if (drop.if_exists) return ExecutionResult::ok();
    return std::unexpected(SqlError::view_not_found(drop.name));
  }
  if (auto deleted = delete_view_entry(txn, key); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  unregister_view(catalog, key);
  return ExecutionResult::ok();
}

SqlResult<void> delete_view_entry(txn::WriteTxn& txn, std::string_view name) {
  const std::string key = ascii_lower(name);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(key.data()),
                                      key.size());
  auto deleted = txn::table_delete(txn, kViewsTable, bytes);
  if (!deleted) {
    // Without the views table there can be no such view, so this becomes the error for an unknown
    // view, with the name as the caller gave it.
    if (deleted.error().kind() == StorageErrorKind::TableNotFound) {
      return std::unexpected(SqlError::view_not_found(std::string(name)));
    }
    return std::unexpected(SqlError::storage(std::move(deleted.error())));
  }
  return {};
}

void register_view(Catalog& catalog, ViewDef view) {
  // The key is taken while `view` still has its name; the next line moves from it.
  std::string key = ascii_lower(view.name);
  catalog.views.insert_or_assign(std::move(key), std::move(view));
  catalog.generation += 1;
}

std::optional<ViewDef> unregister_view(Catalog& catalog, std::string_view name) {
  auto found = catalog.views.find(ascii_lower(name));
  // An unknown name leaves `generation` as it was.
  if (found == catalog.views.end()) return std::nullopt;
  ViewDef removed = std::move(found->second);
  catalog.views.erase(found);
  catalog.generation += 1;
  return removed;
}

}  // namespace keldorn::sql
