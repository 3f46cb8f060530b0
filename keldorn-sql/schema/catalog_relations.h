// A connection's catalog as the tables output-column inference may name.
#pragma once

#include "keldorn-sql/eval/output_columns.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

class CatalogRelations final : public RelationResolver {
 public:
  explicit CatalogRelations(const Catalog& catalog) : catalog_(catalog) {}

  std::optional<std::string> stored_relation_name(std::string_view lowered) const override;
  const TableSchema* find_table(std::string_view name) const override;

 private:
  const Catalog& catalog_;
};

}  // namespace keldorn::sql
