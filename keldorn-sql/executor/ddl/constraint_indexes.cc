/*
 * Works out which unique indexes a table's UNIQUE constraints and primary key call for, and
 * appends their definitions to the schema. A constraint is resolved to column positions, compared
 * with what the schema already enforces, then named and appended before the next is looked at, so
 * later constraints see earlier ones. The primary key's index is decided last. A separate count
 * over an existing schema gives the number at which later constraints start.
 */
#include "keldorn-sql/executor/ddl/constraint_indexes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "keldorn-sql/executor/ddl/constraint_index_names.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/fk_backing.h"

namespace keldorn::sql {

namespace {

// Column order counts, so an index on (a, b) does not match (b, a). std::get throws for a key part
// that is not a ColumnKey, which is why enforced_already asks is_plain_index first.
bool keys_exactly(const IndexDef& index, std::span<const std::uint16_t> positions) {
  if (index.key_parts.size() != positions.size()) return false;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (std::get<ColumnKey>(index.key_parts[i]).position != positions[i]) return false;
  }
  return true;
}

// The primary key is compared in order too: beside PRIMARY KEY (a, b), UNIQUE (b, a) is not taken
// as enforced by the key.
bool enforced_already(const TableSchema& schema, std::span<const std::uint16_t> positions) {
  if (std::equal(positions.begin(), positions.end(), schema.primary_key.begin(),
                 schema.primary_key.end())) {
    return true;
  }
  return std::any_of(schema.indexes.begin(), schema.indexes.end(), [&](const IndexDef& index) {
    return index.unique && is_plain_index(index) && keys_exactly(index, positions);
  });
}

IndexDef unique_index(std::string name, const TableSchema& schema,
                      std::span<const std::uint16_t> positions) {
  std::vector<Collation> collations;
  for (std::uint16_t position : positions) {
    collations.push_back(key_collation(schema.columns[position]));
  }
  return make_index_def(std::move(name), {positions.begin(), positions.end()},
                        std::move(collations), true, std::nullopt, nullptr);
}

// The position an unnamed constraint's index name records, if it is one of this table's.
std::optional<std::size_t> recorded_position(const TableSchema& schema, std::string_view name) {
  // The caller passes the name lower-cased. For table t, "__uq_t_3" gives 3, while "__uq_t_" and
  // "__uq_t_3_1" give nothing.
  const std::string prefix = fmt::format("__uq_{}_", schema.name);
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  std::size_t position = 0;
  const std::string_view digits = name.substr(prefix.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  // The number must run to the end of the name, and one too large for size_t is reported by
  // from_chars as an error.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return position;
}

}  // namespace

// Indexes named __uq_t_0 and __uq_t_4, in that order, give 1 after the first and max(2, 5) = 5
// after the second. An index whose name records no position just adds one.
std::size_t next_unique_position(const TableSchema& schema) {
  std::size_t next = 0;
  for (const IndexDef& index : schema.indexes) {
    if (!index.unique || index_backs_primary_key(schema, index)) continue;
    ++next;
    if (auto recorded = recorded_position(schema, ascii_lower(index.name))) {
      next = std::max(next, *recorded + 1);
    }
  }
  return next;
}

SqlResult<void> build_constraint_indexes(txn::WriteTxn& txn, const Catalog& catalog,
                                         TableSchema& schema,
                                         std::span<const UniqueIndexDef> unique_indices,
                                         std::size_t first_position) {
  for (std::size_t i = 0; i < unique_indices.size(); ++i) {
    const UniqueIndexDef& unique = unique_indices[i];
    auto positions = resolve_column_names(schema, unique.columns);
    if (!positions) return std::unexpected(std::move(positions.error()));
    // A skipped constraint still uses up its position: if the second of three is skipped and
    // first_position is 0, the third is still numbered 2.
    if (enforced_already(schema, *positions)) continue;
    std::string name;
    if (unique.name) {
      name = ascii_lower(*unique.name);
      if (find_index(schema, name) != nullptr) {
        return std::unexpected(SqlError::index_already_exists(*unique.name));
      }
    } else {
      auto chosen = choose_constraint_index_name(
          txn, catalog, schema, fmt::format("__uq_{}_{}", schema.name, first_position + i), false);
      if (!chosen) return std::unexpected(std::move(chosen.error()));
      name = std::move(*chosen);
    }
    // Appending inside the loop is what makes UNIQUE (a) written twice yield one index, as the
    // second finds the first in enforced_already.
    schema.indexes.push_back(unique_index(std::move(name), schema, *positions));
  }
  // This runs after the loop so that an index added above can count as backing the key. The name
  // is chosen catalog-wide, unlike those of the unnamed UNIQUE constraints.
  if (primary_key_needs_equality_index(schema) &&
      std::none_of(schema.indexes.begin(), schema.indexes.end(),
                   [&](const IndexDef& index) { return index_backs_primary_key(schema, index); })) {
    auto chosen = choose_constraint_index_name(txn, catalog, schema,
                                               fmt::format("__pk_{}", schema.name), true);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    schema.indexes.push_back(unique_index(std::move(*chosen), schema, schema.primary_key));
  }
  return {};
}

}  // namespace keldorn::sql
