/*
 * Infers names, types and collations of a query's output from its parsed form, running nothing.
 * Each SELECT first gathers a scope from its FROM source and joins, with names qualified by
 * source, and then the select list is resolved against that scope. Derived tables and WITH entries
 * lead back into the same inference, with the WITH entries in force passed down as a map. A step
 * that cannot be resolved yields nullopt, which callers pass up; the collation functions at the
 * end turn it into BINARY.
 */
#include "keldorn-sql/eval/output_columns.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/relation/relation_schema.h"

namespace keldorn::sql {

namespace {

using Columns = std::vector<ColumnSchema>;

// A column of a relation that is not stored: NULL type, nullable, no expressions.
ColumnSchema inferred_column(std::string name, Collation collation) {
  ColumnSchema column;
  column.name = std::move(name);
  column.collation = collation;
  return column;
}

// Always holds a value; the optional only matches the other column builders, which is why
// returning_columns may dereference it unchecked. The scope starts empty, so positions count from
// 0.
std::optional<Columns> scope_of(const TableSchema& schema, std::string_view source_name) {
  Columns scope;
  scope_columns(scope, source_name, schema);
  return scope;
}

// A WITH entry hides a stored table of the same name, so the map is searched first. An entry whose
// schema cannot be built ends the lookup with nullopt instead of falling through to the catalog.
// `name` finds the relation, while `source_name`, the alias if there is one, qualifies the
// columns.
std::optional<Columns> relation_columns(const RelationResolver& relations, const CteColumnMap& ctes,
                                        std::string_view name, std::string_view source_name) {
  if (auto cte = ctes.find(base::ascii_lower(name)); cte != ctes.end()) {
    auto schema =
        build_relation_schema(std::string(source_name), cte->second.names, cte->second.collations);
    if (!schema) return std::nullopt;
    return scope_of(*schema, source_name);
  }
  const TableSchema* table = relations.find_table(canonical_relation_name(relations, name));
  if (table == nullptr) return std::nullopt;
  return scope_of(*table, source_name);
}

// The enclosing WITH entries are handed on, so the subquery can name them. Its inferred columns
// become a temporary table layout, and scope_of then copies what it needs before that layout is
// destroyed.
std::optional<Columns> derived_columns(const RelationResolver& relations, const CteColumnMap& ctes,
                                       const DerivedTable& derived) {
  auto columns = infer_query_columns(relations, ctes, derived.query);
  if (!columns) return std::nullopt;
  TableParts parts;
  parts.name = derived.alias;
  parts.columns = std::move(*columns);
  auto schema = build_physical_layout(std::move(parts));
  if (!schema) return std::nullopt;
  return scope_of(*schema, derived.alias);
}

// Only names are known for a function source, so an empty collation list is passed. Without an
// alias, the function's own name qualifies the columns.
std::optional<Columns> function_source_columns(const RelationResolver& relations,
                                               const FromSource& source) {
  auto names = relations.function_columns(source);
  if (!names) return std::nullopt;
  auto schema = build_relation_schema(source.alias.value_or(source.name), *names, {});
  if (!schema) return std::nullopt;
  return scope_of(*schema, source.alias.value_or(source.name));
}

// Every source arrives numbered from 0, so positions are rewritten to continue the scope: after a
// three-column table, the next source's first column becomes 3. A missing source leaves `scope`
// untouched and returns false.
bool append(Columns& scope, std::optional<Columns> more) {
  if (!more) return false;
  for (ColumnSchema& column : *more) {
    column.position = static_cast<std::uint16_t>(scope.size());
    scope.push_back(std::move(column));
  }
  return true;
}

// Sources are appended in written order, first FROM and then each join, and star expansion relies
// on that order. A SELECT without FROM gets an empty scope, which is a success and not a failure.
// One unresolvable source makes the whole scope fail, since later positions would otherwise shift.
std::optional<Columns> select_scope(const RelationResolver& relations, const CteColumnMap& ctes,
                                    const SelectStmt& select) {
  Columns scope;
  if (select.from_args || select.from_json_table) {
    if (!append(scope, function_source_columns(relations, first_from(select)))) {
      return std::nullopt;
    }
  } else if (select.from_subquery) {
    if (!append(scope, derived_columns(relations, ctes, *select.from_subquery))) {
      return std::nullopt;
    }
  } else if (select.from) {
    const std::string& name = *select.from;
    if (!append(scope, relation_columns(relations, ctes, name, select.from_alias.value_or(name)))) {
      return std::nullopt;
    }
  }
  for (const JoinClause& join : select.joins) {
    if (!append(scope, from_source_columns(relations, ctes, join.table))) return std::nullopt;
  }
  // Tested once all sources are in; a scope over the limit is dropped whole, so its positions are
  // never used.
  if (scope.size() > kMaxLogicalColumns) return std::nullopt;
  return scope;
}

std::optional<Columns> select_list_columns(const Columns& scope,
                                           const std::vector<SelectItem>& items) {
  const ColumnMap columns = build_column_map(scope);
  Columns out;
  for (const SelectItem& item : items) {
    if (item.kind != SelectItem::Kind::Expr) {
      out.insert(out.end(), scope.begin(), scope.end());
    } else {
      // The collation comes back as a raw code that may lie outside the enum. The range test must
      // precede the cast, and codes past IntervalLength count as BINARY.
      std::uint8_t code = expr_collation(item.expr, columns);
      Collation collation = code <= static_cast<std::uint8_t>(Collation::IntervalLength)
                                ? static_cast<Collation>(code)
                                : Collation::Binary;
      out.push_back(
          inferred_column(item.alias ? *item.alias : expr_to_string(item.expr), collation));
    }
    // Tested after each item, so a list that repeats a star over a wide scope stops early instead
    // of growing to its full size.
    if (out.size() > kMaxLogicalColumns) return std::nullopt;
  }
  // Star items copy the positions of the scope, not of the output. With a two-column scope, `*, *`
  // collects 0, 1, 0, 1 and leaves here as 0, 1, 2, 3.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].position = static_cast<std::uint16_t>(i);
  return out;
}

// A data-changing statement has output columns only through RETURNING; without it the result is
// nullopt. The scope holds the target table alone, qualified by the name as the statement spells
// it.
std::optional<Columns> returning_columns(const RelationResolver& relations,
                                         const std::string& table,
                                         const std::optional<std::vector<SelectItem>>& returning) {
  if (!returning) return std::nullopt;
  const TableSchema* schema = relations.find_table(canonical_relation_name(relations, table));
  if (schema == nullptr) return std::nullopt;
  return select_list_columns(*scope_of(*schema, table), *returning);
}

// A count mismatch discards every inferred collation, not just the surplus: two inferred columns
// against three expected give three BINARY entries. The result therefore always has `expected`
// elements.
std::vector<Collation> collations_or_binary(const std::optional<Columns>& columns,
                                            std::size_t expected) {
  std::vector<Collation> out(expected, Collation::Binary);
  if (!columns || columns->size() != expected) return out;
  for (std::size_t i = 0; i < expected; ++i) out[i] = (*columns)[i].collation;
  return out;
}

}  // namespace

std::string canonical_relation_name(const RelationResolver& relations, std::string_view name) {
  if (auto stored = relations.stored_relation_name(base::ascii_lower(name))) return *stored;
  return std::string(name);
}

// Only the qualifier is lower-cased: source `T1` with column `Id` gives `t1.Id`. Fields not copied
// here keep their defaults.
void scope_columns(std::vector<ColumnSchema>& scope, std::string_view source_name,
                   const TableSchema& source) {
  const std::string qualifier = base::ascii_lower(source_name);
  for (const ColumnSchema& column : source.columns) {
    ColumnSchema entry;
    entry.name = qualifier + "." + column.name;
    entry.data_type = column.data_type;
    entry.nullable = column.nullable;
    entry.collation = column.collation;
    entry.position = static_cast<std::uint16_t>(scope.size());
    scope.push_back(std::move(entry));
  }
}

std::optional<std::vector<ColumnSchema>> from_source_columns(const RelationResolver& relations,
                                                             const CteColumnMap& ctes,
                                                             const FromSource& source) {
  if (source.derived) return derived_columns(relations, ctes, *source.derived);
  if (source.args || source.json_table) return function_source_columns(relations, source);
  return relation_columns(relations, ctes, source.name, source.alias.value_or(source.name));
}

// The leftmost arm of a compound alone decides the columns. For a compound whose left side is
// again a compound, the loop steps down until it reaches a plain statement; right arms are never
// inspected.
std::optional<std::vector<ColumnSchema>> infer_select_columns(const RelationResolver& relations,
                                                              const CteColumnMap& ctes,
                                                              const SelectBody& body) {
  const SelectBody* current = &body;
  while (current->kind() == SelectBody::Kind::Compound) {
    current = &std::get<Box<CompoundSelect>>(current->node)->left;
  }
  switch (current->kind()) {
    case SelectBody::Kind::Insert: {
      const InsertStmt& insert = *std::get<Box<InsertStmt>>(current->node);
      return returning_columns(relations, insert.table, insert.returning);
    }
    case SelectBody::Kind::Update: {
      const UpdateStmt& update = *std::get<Box<UpdateStmt>>(current->node);
      return returning_columns(relations, update.table, update.returning);
    }
    case SelectBody::Kind::Delete: {
      const DeleteStmt& del = *std::get<Box<DeleteStmt>>(current->node);
      return returning_columns(relations, del.table, del.returning);
    }
    case SelectBody::Kind::Select:
    // Cannot occur after the loop above, so the node read below is a SelectStmt.
    case SelectBody::Kind::Compound:
      break;
  }
  const SelectStmt& select = *std::get<Box<SelectStmt>>(current->node);
  auto scope = select_scope(relations, ctes, select);
  if (!scope) return std::nullopt;
  return select_list_columns(*scope, select.columns);
}

std::optional<std::vector<ColumnSchema>> infer_query_columns(const RelationResolver& relations,
                                                             const CteColumnMap& ctes,
                                                             const SelectQuery& query) {
  if (query.ctes.empty()) return infer_select_columns(relations, ctes, query.body);
  // Work on a copy, so this query's entries do not leak into the caller's map.
  CteColumnMap extended = ctes;
  for (const CteDefinition& cte : query.ctes) {
    // An entry sees those defined before it. Its own name is not yet added, which still suits a
    // recursive entry whose self-reference sits in a later arm, because only the leftmost arm is
    // read.
    auto columns = infer_select_columns(relations, extended, cte.body);
    if (!columns) continue;
    RelationColumnSource source;
    for (const ColumnSchema& column : *columns) {
      source.names.push_back(column.name);
      source.collations.push_back(column.collation);
    }
    // A column list replaces the names, while the collations stay matched by position.
    if (!cte.column_aliases.empty()) source.names = cte.column_aliases;
    // Assigning rather than inserting lets an inner WITH entry hide an outer one of the same name.
    extended.insert_or_assign(cte.name, std::move(source));
  }
  return infer_select_columns(relations, extended, query.body);
}

std::vector<Collation> output_collations(const RelationResolver& relations,
                                         const CteColumnMap& ctes, const SelectBody& body,
                                         std::size_t expected) {
  return collations_or_binary(infer_select_columns(relations, ctes, body), expected);
}

std::vector<Collation> query_output_collations(const RelationResolver& relations,
                                               const CteColumnMap& ctes, const SelectQuery& query,
                                               std::size_t expected) {
  return collations_or_binary(infer_query_columns(relations, ctes, query), expected);
}

}  // namespace keldorn::sql
