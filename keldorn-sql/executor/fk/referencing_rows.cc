/*
 * Finds the child rows that depend on a parent row. referencing_tables resolves the keys, and
 * parent_key_affected tells whether a change concerns one of them. The bytes from parent_key_bytes
 * are the prefix that find_referencing_rows walks in the child's index, and load_referencing_rows
 * turns the collected entries into decoded rows. Because the entries are copied out first, the
 * index walk has ended before any child row is read. A ReferencingKey points into the catalog,
 * which must stay in place while the key is used.
 */
#include "keldorn-sql/executor/fk/referencing_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-txn/write_txn_scan.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

// A part that is not a plain column counts as Binary.
Collation referencing_part_collation(const IndexKeyPart& part) {
  const auto* column = std::get_if<ColumnKey>(&part);
  return column != nullptr ? column->collation : Collation::Binary;
}

void encode_under(const Value& value, Collation collation, std::vector<std::uint8_t>& out) {
  if (collation == Collation::Binary) {
    encode_key_value(value, out);
  } else {
    encode_key_value_collated(value, collation, out);
  }
}

// The values at `positions` under the reference's comparison, for telling two key
// versions apart.
std::vector<std::uint8_t> compared_form(const ReferencingKey& key, std::span<const Value> row,
                                        std::span<const std::uint16_t> positions) {
  // These bytes are only compared with other results of this function, never with stored index
  // keys; parent_key_bytes builds the form for that.
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    encode_under(row[positions[i]], key.referenced.collations[i], out);
  }
  return out;
}

}  // namespace

SqlResult<std::vector<ReferencingKey>> referencing_tables(const Catalog& catalog,
                                                          const TableSchema& parent) {
  std::vector<ReferencingKey> keys;
  for (const auto& [name, child] : catalog.tables) {
    for (const ForeignKeySchema& fk : child.foreign_keys) {
      // Only the reference's side is folded, so parent.name has to be in lower case for a match.
      if (ascii_lower(fk.foreign_table) != parent.name) continue;
      auto referenced = resolve_fk_referenced_columns(parent, fk);
      if (!referenced) return std::unexpected(std::move(referenced.error()));
      // `child` and `fk` are addresses of catalog elements, which is why both loops bind by
      // reference; a copy would leave them dangling.
      ReferencingKey key{&child, &fk, std::move(*referenced), nullptr};
      // The index lookup reads key.referenced because the resolved columns have just been moved
      // there.
      key.child_index = find_fk_child_index(child, fk, key.referenced);
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

bool parent_key_affected(const ReferencingKey& key, std::span<const Value> old_row,
                         const Row* new_row) {
  const std::vector<std::uint16_t>& positions = key.referenced.positions;
  // No child can match a key with a NULL part, so an old key of (5, NULL) gives false even for a
  // delete. This test must therefore come before the one for a missing new row.
  for (std::uint16_t position : positions) {
    if (old_row[position].is_null()) return false;
  }
  if (new_row == nullptr) return true;
  // Only the old row was tested for NULL: a change from 5 to NULL gives different bytes and counts
  // as affecting the key. A change from 'a' to 'A' does not count under a collation that ignores
  // case.
  return compared_form(key, old_row, positions) != compared_form(key, *new_row, positions);
}

// Compares part by part from the front of the index. Parts after the referenced columns don't
// matter, but the index must have at least as many parts as there are columns.
bool child_index_exact(const ReferencingKey& key) {
  if (key.child_index == nullptr) return false;
  for (std::size_t i = 0; i < key.referenced.collations.size(); ++i) {
    if (referencing_part_collation(key.child_index->key_parts[i]) != key.referenced.collations[i]) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> parent_key_bytes(const ReferencingKey& key, std::span<const Value> row) {
  std::vector<std::uint8_t> prefix;
  // An empty prefix would match every entry of an index; here it can't be walked, since
  // find_referencing_rows refuses a key without an index.
  if (key.child_index == nullptr) return prefix;
  for (std::size_t i = 0; i < key.referenced.positions.size(); ++i) {
    // The values come from the parent's columns but the collation from the child's index, because
    // the bytes have to match entries stored under that index.
    const Value& value = row[key.referenced.positions[i]];
    Collation collation = referencing_part_collation(key.child_index->key_parts[i]);
    if (collation == Collation::Binary) {
      encode_key_row(std::span(&value, 1), prefix);
    } else {
      encode_key_value_collated(value, collation, prefix);
    }
  }
  return prefix;
}

SqlResult<std::vector<ReferencingEntry>> find_referencing_rows(
    txn::WriteTxn& txn, const ReferencingKey& key, std::span<const std::uint8_t> prefix) {
  if (key.child_index == nullptr) {
    return std::unexpected(SqlError::foreign_key_violation(
        fmt::format("no index backs the foreign key on '{}'", key.child->name)));
  }
  if (auto entry = txn::entry_check(txn); !entry)
    return std::unexpected(SqlError::storage(entry.error()));
  std::vector<ReferencingEntry> found;
  bool interrupted = false;
  // The visitor answers true to go on and false to end the walk normally; an error aborts it.
  auto visit = [&](std::span<const std::uint8_t> entry_key,
                   std::span<const std::uint8_t> value) -> txn::VisitorAnswer<bool> {
    if (txn.cancelled()) {
      interrupted = true;
      return std::unexpected(txn::VisitorFailed{});
    }
    // The walk starts at the prefix and runs in key order, so the first entry that doesn't begin
    // with it ends the range.
    if (entry_key.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), entry_key.begin())) {
      return false;
    }
    ReferencingEntry entry;
    entry.entry_key.assign(entry_key.begin(), entry_key.end());
    // A UNIQUE entry without NULL parts holds the row key as its value; every other
    // entry ends with it after the key parts, which are exactly the prefix.
    if (!value.empty()) {
      entry.row_key.assign(value.begin(), value.end());
    } else {
      // With a prefix of 9 bytes and an entry key of 12, the last 3 bytes are the row key.
      entry.row_key.assign(entry_key.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                           entry_key.end());
    }
    found.push_back(std::move(entry));
    return true;
  };
  const std::string tree = index_tree_name(key.child->name, key.child_index->name);
  auto walked = txn::table_scan_from(txn, tree, prefix, visit);
  // Must be tested before `walked`: a cancellation also surfaces as a visitor failure and would
  // otherwise be reported as an internal error.
  if (interrupted) return std::unexpected(SqlError::storage(StorageError::interrupted()));
  if (!walked) {
    if (walked.error().is_visitor_failure()) {
      return std::unexpected(SqlError::plan("index walk failed (internal error)"));
    }
    return std::unexpected(SqlError::storage(walked.error().storage()));
  }
  return found;
}

SqlResult<std::vector<KeyedRow>> load_referencing_rows(txn::WriteTxn& txn,
                                                       const ReferencingKey& key,
                                                       std::span<const ReferencingEntry> entries,
                                                       std::span<const Value> parent_row) {
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  // For an exact index the prefix match already proves equality, so `wanted` stays empty and is
  // never read.
  const bool exact = child_index_exact(key);
  const std::vector<std::uint8_t> wanted =
      exact ? std::vector<std::uint8_t>()
            : compared_form(key, parent_row, key.referenced.positions);
  std::vector<KeyedRow> rows;
  rows.reserve(entries.size());
  for (const ReferencingEntry& entry : entries) {
    if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
    auto stored = txn::table_get(txn, key.child->name, entry.row_key);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) continue;
    auto values = decode_row(*key.child, entry.row_key, **stored, context);
    if (!values) return std::unexpected(std::move(values.error()));
    // The child's own columns are set against the parent's referenced ones, both in the
    // reference's collations. This drops rows found only through the index's different comparison,
    // such as 'AB' for a parent 'ab' when the reference is Binary.
    if (!exact && compared_form(key, *values, key.fk->columns) != wanted) continue;
    rows.push_back(KeyedRow{entry.row_key, std::move(*values)});
  }
  return rows;
}

}  // namespace keldorn::sql
