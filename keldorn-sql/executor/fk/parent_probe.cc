/*
 * Decides whether the foreign keys of a child row have a matching parent row.
 * check_row_foreign_keys hands each key to check_child_foreign_key, which passes keys with a NULL
 * part, queues deferred ones on the transaction and accepts a row that references itself; what
 * remains goes to check_parent_exists. That probe reads either the parent's own tree or the tree
 * of a backing index. The caller's `key` is a scratch buffer that the checks overwrite, so its
 * content means nothing between calls.
 */
#include "keldorn-sql/executor/helpers/parent_probe.h"

#include <algorithm>
#include <string>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/ddl/foreign_key_parents.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/fk_backing.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// One NULL is enough to exempt the whole key: (5, NULL) passes without any probe. A position past
// the end of the row counts as NULL too, which also keeps the read of row[position] in range.
bool has_null_part(const ForeignKeySchema& fk, std::span<const Value> row) {
  return std::ranges::any_of(fk.columns, [&](std::uint16_t position) {
    return position >= row.size() || row[position].is_null();
  });
}

// An unnamed key is reported by the table it references.
std::string violation_text(const ForeignKeySchema& fk) {
  return fk.name ? *fk.name : fk.foreign_table;
}

// A part that is not a plain column carries no collation of its own and is taken as Binary.
Collation part_collation(const IndexKeyPart& part) {
  const auto* column = std::get_if<ColumnKey>(&part);
  return column != nullptr ? column->collation : Collation::Binary;
}

// The values at `positions`, each under its collation (Binary: the plain key form).
void encode_collated(std::span<const Value> row, std::span<const std::uint16_t> positions,
                     std::span<const Collation> collations, std::vector<std::uint8_t>& out) {
  // The buffer is cleared here, so callers can pass one that still holds an earlier key. The loop
  // stops at the shorter of the two lists.
  out.clear();
  for (std::size_t i = 0; i < positions.size() && i < collations.size(); ++i) {
    if (collations[i] == Collation::Binary) {
      encode_key_row(std::span(&row[positions[i]], 1), out);
    } else {
      encode_key_value_collated(row[positions[i]], collations[i], out);
    }
  }
}

// The parent row under `row_key` holds the referenced values under the reference's own
// collations: a unique index with looser collations found a candidate only.
SqlResult<bool> recheck_parent_row(txn::WriteTxn& txn, const TableSchema& parent,
                                   const ResolvedFkColumns& referenced,
                                   std::span<const std::uint8_t> row_key,
                                   std::span<const std::uint8_t> wanted) {
  // The row key is the value found in the unique index entry. A row that is absent gives false,
  // which the caller reports as a violation and not as a storage error.
  auto stored = txn::table_get(txn, parent.name, row_key);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  if (!*stored) return false;
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  auto values = decode_row(parent, row_key, **stored, context);
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<std::uint8_t> found;
  // Both sides are encoded under the same collations, so equal bytes mean equal values under the
  // reference's comparison.
  encode_collated(*values, referenced.positions, referenced.collations, found);
  return std::ranges::equal(found, wanted);
}

// Where `fk` stands among the child's keys: the check names that one key, which two
// keys on the same columns, or a rename of either table, cannot mistake for another.
std::uint32_t foreign_key_place(const TableSchema& child, const ForeignKeySchema& fk) {
  // When `fk` is an element of the child's own list, its address gives the place directly, so the
  // third key gives 2 even if an identical one stands before it.
  const std::vector<ForeignKeySchema>& keys = child.foreign_keys;
  if (!keys.empty() && &fk >= keys.data() && &fk < keys.data() + keys.size()) {
    return static_cast<std::uint32_t>(&fk - keys.data());
  }
  // A copy of the key is searched for by value instead. Without a match the result is the size of
  // the list, a place that check_deferred_foreign_keys passes over.
  auto found = std::ranges::find(keys, fk);
  return static_cast<std::uint32_t>(found - keys.begin());
}

// Only the table name, the key's place and the encoded primary key are kept, not the row's values,
// so the later check sees whatever the row holds by then.
void queue_deferred_check(txn::WriteTxn& txn, const TableSchema& child, const ForeignKeySchema& fk,
                          std::span<const Value> row) {
  txn::PendingFkCheck pending;
  pending.child_table = child.name;
  pending.foreign_key = foreign_key_place(child, fk);
  std::vector<std::uint8_t> key;
  // All primary key columns are appended to one buffer, so key_values gets a single element, the
  // one check_deferred_foreign_keys takes with front().
  for (std::uint16_t position : child.primary_key) encode_key_value(row[position], key);
  pending.key_values.push_back(std::move(key));
  txn.deferred_fk_checks.push_back(std::move(pending));
}

}  // namespace

// The positions index child.columns unchecked, so `fk` must belong to `child`.
std::vector<std::string> foreign_key_column_names(const TableSchema& child,
                                                  const ForeignKeySchema& fk) {
  std::vector<std::string> names;
  for (std::uint16_t position : fk.columns) names.push_back(child.columns[position].name);
  return names;
}

// Passes when the parent row exists now, in the state this transaction sees. `key` is overwritten
// with the probed bytes unless the check ends before the probe.
SqlResult<void> check_parent_exists(txn::WriteTxn& txn, const Catalog& catalog,
                                    const ForeignKeySchema& fk, std::span<const Value> row,
                                    std::vector<std::uint8_t>& key) {
  if (has_null_part(fk, row)) return {};
  const TableSchema* parent = get_table_ci(catalog, fk.foreign_table);
  if (parent == nullptr) return std::unexpected(SqlError::table_not_found(fk.foreign_table));
  auto referenced = resolve_fk_referenced_columns(*parent, fk);
  if (!referenced) return std::unexpected(std::move(referenced.error()));
  auto backing = find_fk_backing_index(*parent, *referenced);
  if (!backing) return std::unexpected(std::move(backing.error()));
  const IndexDef* index = *backing;
  // Without a backing index the referenced columns are looked up as the parent table's own row
  // key, built from the child values in the order of fk.columns.
  if (index == nullptr) {
    key.clear();
    for (std::uint16_t position : fk.columns) encode_key_value(row[position], key);
    // verified_keys remembers one key for each parent table, the last one found. A run of child
    // rows with the same parent, such as 7, 7, 7, reads the parent once; the sequence 7, 8, 7
    // reads it three times. A hit skips the read, so an entry must not outlive the parent row it
    // stands for.
    auto cached = txn.verified_keys.find(parent->name);
    if (cached != txn.verified_keys.end() && std::ranges::equal(cached->second, key)) return {};
    auto stored = txn::table_get(txn, parent->name, key);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) return std::unexpected(SqlError::foreign_key_violation(violation_text(fk)));
    txn.verified_keys.insert_or_assign(parent->name, key);
    return {};
  }
  // The probe must use the index's collations to hit its stored bytes, even where they differ from
  // the reference's. Any difference sets `looser`: if the index folds case and the reference is
  // Binary, 'Ab' may find a parent holding 'AB', and the hit still has to be confirmed.
  std::vector<Collation> part_collations;
  bool looser = false;
  for (std::size_t i = 0; i < fk.columns.size(); ++i) {
    Collation part =
        i < index->key_parts.size() ? part_collation(index->key_parts[i]) : Collation::Binary;
    part_collations.push_back(part);
    looser = looser || part != referenced->collations[i];
  }
  encode_collated(row, fk.columns, part_collations, key);
  auto stored = txn::table_get(txn, index_tree_name(parent->name, index->name), key);
  if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  if (!*stored) return std::unexpected(SqlError::foreign_key_violation(violation_text(fk)));
  if (!looser) return {};
  // The child values are encoded a second time, now under the reference's collations, and compared
  // with the row that the index entry points to.
  std::vector<std::uint8_t> wanted;
  encode_collated(row, fk.columns, referenced->collations, wanted);
  auto same = recheck_parent_row(txn, *parent, *referenced, **stored, wanted);
  if (!same) return std::unexpected(std::move(same.error()));
  if (!*same) return std::unexpected(SqlError::foreign_key_violation(violation_text(fk)));
  return {};
}

// The NULL test comes before the deferral, so a key that needs no parent is never queued.
SqlResult<void> check_child_foreign_key(txn::WriteTxn& txn, const Catalog& catalog,
                                        const TableSchema& child, const ForeignKeySchema& fk,
                                        std::span<const Value> row,
                                        std::vector<std::uint8_t>& key) {
  if (has_null_part(fk, row)) return {};
  if (fk.deferrable && fk.initially_deferred) {
    queue_deferred_check(txn, child, fk, row);
    return {};
  }
  // Only foreign_table is folded, so the match relies on child.name being in lower case already.
  if (ascii_lower(fk.foreign_table) == child.name) {
    auto referenced = resolve_fk_parent_index(child, fk);
    if (!referenced) return std::unexpected(std::move(referenced.error()));
    // A row may be its own parent: with id 7 and a reference to id 7 both encodings are equal, and
    // the row passes without having to be stored yet. If they differ, the ordinary probe looks for
    // another row.
    std::vector<std::uint8_t> own;
    encode_collated(row, fk.columns, referenced->collations, key);
    encode_collated(row, referenced->positions, referenced->collations, own);
    if (own == key) return {};
  }
  return check_parent_exists(txn, catalog, fk, row, key);
}

// Keys are checked in the order the table lists them, and the first failure hides those after it.
// Checks queued for earlier deferred keys stay queued.
SqlResult<void> check_row_foreign_keys(txn::WriteTxn& txn, const Catalog& catalog,
                                       const TableSchema& child, std::span<const Value> row,
                                       std::vector<std::uint8_t>& key) {
  for (const ForeignKeySchema& fk : child.foreign_keys) {
    if (auto checked = check_child_foreign_key(txn, catalog, child, fk, row, key); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace keldorn::sql
