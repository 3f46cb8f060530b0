/*
 * Works out which indexes the tables' keys still need, then drives a builder to create them.
 * plan_constraint_indexes first gathers the names in use, then tests each primary and foreign key
 * against the existing definitions and adds one where none fits. run_constraint_index_plan appends
 * the planned definitions to copies of the schemas and passes those copies to the builder, leaving
 * the input schemas untouched. It looks planned tables up by name, so it should be given the
 * tables the plan was made from.
 */
#include "keldorn-sql/schema/constraint_index_plan.h"

#include <algorithm>
#include <set>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

using base::ascii_lower;

std::string tree_name(std::string_view table, std::string_view index) {
  return fmt::format("__idx_{}_{}", table, index);
}

// Names taken across the whole catalog: index names, and storage-tree names, since
// two tables can spell one tree (t with __pk_t and t__ with pk_t).
struct TakenNames {
  std::set<std::string> indexes;
  std::set<std::string> trees;

  void add(std::string_view table, std::string_view index) {
    indexes.insert(ascii_lower(index));
    trees.insert(tree_name(table, index));
  }

  // Numbers are appended to the original candidate, not to the last attempt: with "__pk_t" and
  // "__pk_t_1" taken, the result is "__pk_t_2". The chosen name is registered at once, so a later
  // choice in the same plan cannot repeat it.
  std::string choose(std::string_view table, std::string candidate) {
    candidate = ascii_lower(candidate);
    std::string name = candidate;
    for (std::size_t n = 1; indexes.contains(name) || trees.contains(tree_name(table, name)); ++n) {
      name = fmt::format("{}_{}", candidate, n);
    }
    add(table, name);
    return name;
  }
};

// True for a full B-tree index over exactly these columns in this order; keys on positions (1, 0)
// do not match columns (0, 1). A true result also means that each key part is a ColumnKey, which
// the callers rely on when they use std::get.
bool column_keys_are(const IndexDef& index, std::span<const std::uint16_t> columns) {
  if (!index.kind.is_btree() || index.predicate_sql || index.predicate_expr ||
      !index.is_pure_column_index() || index.key_parts.size() != columns.size()) {
    return false;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (std::get<ColumnKey>(index.key_parts[i]).position != columns[i]) return false;
  }
  return true;
}

Collation as_key_collation(std::optional<Collation> collation) {
  return collation.value_or(Collation::Binary);
}

bool backs_primary_key(const IndexDef& index, const TableSchema& table) {
  if (!index.unique || !column_keys_are(index, table.primary_key)) return false;
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    auto wanted = as_key_collation(effective_collation(table.columns[table.primary_key[i]]));
    if (std::get<ColumnKey>(index.key_parts[i]).collation != wanted) return false;
  }
  return true;
}

// Uniqueness is not asked for, since many child rows may refer to one parent row. A required
// collation must match exactly, Binary included, while an empty entry accepts whatever collation
// the key has.
bool backs_foreign_key(const IndexDef& index, const ForeignKeySchema& fk,
                       std::span<const std::optional<Collation>> required) {
  if (!column_keys_are(index, fk.columns)) return false;
  for (std::size_t i = 0; i < fk.columns.size(); ++i) {
    if (i < required.size() && required[i] &&
        std::get<ColumnKey>(index.key_parts[i]).collation != *required[i]) {
      return false;
    }
  }
  return true;
}

// False for a table without a primary key, and for one whose key columns all compare as Binary.
bool needs_primary_key_index(const TableSchema& table) {
  for (std::uint16_t position : table.primary_key) {
    auto collation = effective_collation(table.columns[position]);
    if (collation && *collation != Collation::Binary) return true;
  }
  return false;
}

// `collations` needs at least one entry per column, as it is indexed by the same counter.
IndexDef column_index(std::string name, std::span<const std::uint16_t> columns,
                      std::span<const Collation> collations, bool unique) {
  IndexDef index;
  index.name = std::move(name);
  index.unique = unique;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    index.key_parts.push_back(ColumnKey{columns[i], collations[i]});
  }
  return index;
}

// The pointer leads into the caller's span and is valid only as long as those tables stay in
// place.
const TableSchema* find_table_ci(std::span<const TableSchema> tables, std::string_view name) {
  std::string wanted = ascii_lower(name);
  for (const TableSchema& table : tables) {
    if (ascii_lower(table.name) == wanted) return &table;
  }
  return nullptr;
}

}  // namespace

// A TEXT column declared Binary yields Binary, not nullopt. The difference matters in
// backs_foreign_key, where Binary is a demand on the index key and nullopt is none.
std::optional<Collation> effective_collation(const ColumnSchema& column) {
  if (column.data_type.tag == ValueTag::Text) return column.collation;
  if (column.data_type.tag == ValueTag::Interval && column.collation == Collation::IntervalLength) {
    return Collation::IntervalLength;
  }
  return std::nullopt;
}

SqlResult<std::vector<ConstraintIndexChange>> plan_constraint_indexes(
    std::span<const TableSchema> tables, const ForeignKeyResolver& resolve) {
  std::vector<const TableSchema*> order;
  TakenNames taken;
  // Existing names from all tables are registered before any new one is chosen; otherwise a name
  // picked for an early table could clash with an index of a later one.
  for (const TableSchema& table : tables) {
    order.push_back(&table);
    for (const IndexDef& index : table.indexes) taken.add(table.name, index.name);
  }
  // Sorting pointers leaves the input order alone. It also fixes which table gets the plain name
  // and which a numbered one when two want the same, whatever order the tables came in.
  std::sort(order.begin(), order.end(),
            [](const TableSchema* a, const TableSchema* b) { return a->name < b->name; });
  std::vector<ConstraintIndexChange> changes;
  for (const TableSchema* table : order) {
    std::vector<IndexDef> added;
    if (needs_primary_key_index(*table) &&
        std::none_of(table->indexes.begin(), table->indexes.end(),
                     [&](const IndexDef& i) { return backs_primary_key(i, *table); })) {
      std::vector<Collation> collations;
      for (std::uint16_t position : table->primary_key) {
        collations.push_back(as_key_collation(effective_collation(table->columns[position])));
      }
      added.push_back(column_index(taken.choose(table->name, fmt::format("__pk_{}", table->name)),
                                   table->primary_key, collations, true));
    }
    for (std::size_t i = 0; i < table->foreign_keys.size(); ++i) {
      const ForeignKeySchema& fk = table->foreign_keys[i];
      // A self-reference takes the table at hand, without a search.
      const TableSchema* parent = base::ascii_iequals(fk.foreign_table, table->name)
                                      ? table
                                      : find_table_ci(tables, fk.foreign_table);
      if (!parent) return std::unexpected(SqlError::table_not_found(fk.foreign_table));
      auto required = resolve(*parent, fk);
      if (!required) return std::unexpected(std::move(required.error()));
      if (required->size() != fk.columns.size()) {
        return std::unexpected(
            SqlError::foreign_key_violation("foreign key column count mismatch"));
      }
      // Indexes planned earlier for this table count too, so a foreign key can share the new
      // primary key index, and two foreign keys over the same columns with the same required
      // collations get a single index.
      auto backs = [&](const IndexDef& index) { return backs_foreign_key(index, fk, *required); };
      if (std::any_of(table->indexes.begin(), table->indexes.end(), backs) ||
          std::any_of(added.begin(), added.end(), backs)) {
        continue;
      }
      std::vector<Collation> collations;
      for (const auto& c : *required) collations.push_back(as_key_collation(c));
      // An unnamed foreign key is known by its place in the list: the second one of "orders" gives
      // the candidate "__fk_orders_1".
      std::string suffix = fk.name ? *fk.name : std::to_string(i);
      added.push_back(
          column_index(taken.choose(table->name, fmt::format("__fk_{}_{}", table->name, suffix)),
                       fk.columns, collations, false));
    }
    if (!added.empty()) changes.push_back({table->name, std::move(added)});
  }
  return changes;
}

SqlError primary_key_collation_violation(std::string_view table) {
  return SqlError::unique_violation(
      fmt::format("primary key of '{}' under its declared collation", table));
}

SqlResult<std::vector<TableSchema>> run_constraint_index_plan(
    std::span<const TableSchema> tables, std::span<const ConstraintIndexChange> plan,
    ConstraintIndexBuilder* builder) {
  std::vector<TableSchema> changed;
  // An empty plan succeeds before the builder is looked at, so callers without one fail only when
  // there is work to do.
  if (plan.empty()) return changed;
  if (!builder) {
    return std::unexpected(not_available_yet("building constraint indexes", kDdlSubsystem));
  }
  for (const ConstraintIndexChange& change : plan) {
    const TableSchema* table = find_table_ci(tables, change.table);
    if (!table) return std::unexpected(SqlError::table_not_found(change.table));
    TableSchema schema = *table;
    // All new definitions are appended before the first build, so each build call sees the table's
    // final index list, including entries whose trees do not exist yet.
    schema.indexes.insert(schema.indexes.end(), change.new_indexes.begin(),
                          change.new_indexes.end());
    for (const IndexDef& index : change.new_indexes) {
      if (auto ok = builder->build(schema, index); !ok) return std::unexpected(ok.error());
    }
    // The schema is saved only after each of its new indexes has been built.
    if (auto ok = builder->save(schema); !ok) return std::unexpected(ok.error());
    changed.push_back(std::move(schema));
  }
  return changed;
}

}  // namespace keldorn::sql
