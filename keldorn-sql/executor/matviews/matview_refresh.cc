/*
 * Brings the stored rows of a materialized view up to date with its body, either by clearing and
 * refilling the table or by writing only the differences. The plain statement runs the body and
 * writes in one call. The other route has three steps in fixed order: prepare_concurrent_refresh
 * encodes the definition and storage schema and parses the body, take_refresh_rows keeps the rows
 * of its run, and refresh_matview_concurrently writes them if both encodings still match. Both
 * routes end in apply_refresh, whose writes stand or fall together.
 */
#include "keldorn-sql/executor/matviews/matview_refresh.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/encoding/catalog_object_records.h"
#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/ddl/catalog_records.h"
#include "keldorn-sql/executor/ddl/index_trees.h"
#include "keldorn-sql/executor/helpers/ann_segment_drop.h"
#include "keldorn-sql/executor/helpers/conflict_update.h"
#include "keldorn-sql/executor/helpers/index_entries.h"
#include "keldorn-sql/executor/helpers/storage_names.h"
#include "keldorn-sql/executor/helpers/stored_row.h"
#include "keldorn-sql/executor/helpers/stored_rows_check.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/matviews/matview_storage.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/schema/catalog_writes.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value_hash.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {
namespace {

// The segment is dropped by table name, not by index, so the first ANN index found is enough and
// the loop ends there.
SqlResult<void> drop_ann_if_indexed(txn::WriteTxn& txn, const TableSchema& storage) {
  for (const IndexDef& index : storage.indexes) {
    if (is_ann_index(index)) return drop_ann_segment(txn, storage.name);
  }
  return {};
}

// Every row of a table whose foreign keys name the view still finds its parent among
// the view's new rows.
SqlResult<void> revalidate_referencing_foreign_keys(txn::WriteTxn& txn, const Catalog& catalog,
                                                    const MatviewDef& def,
                                                    const TableSchema& storage) {
  for (const auto& [name, child] : catalog.tables) {
    std::vector<ForeignKeySchema> keys;
    // A foreign key may name the view or its storage table, in any letter case, and either way its
    // parents are the rows just written. Only the matching keys are collected, so a child's other
    // foreign keys are not checked again.
    for (const ForeignKeySchema& fk : child.foreign_keys) {
      if (base::ascii_iequals(fk.foreign_table, def.name) ||
          base::ascii_iequals(fk.foreign_table, storage.name)) {
        keys.push_back(fk);
      }
    }
    if (keys.empty()) continue;
    if (auto checked = check_stored_rows_against_foreign_keys(txn, catalog, child, keys);
        !checked) {
      return checked;
    }
  }
  return {};
}

// Empties the table and its index trees, then inserts all the rows as if the view were new. The
// order matters: rows inserted before the clearing would be lost with the old ones.
SqlResult<void> full_refresh(txn::WriteTxn& txn, const Catalog& catalog, const MatviewDef& def,
                             const TableSchema& storage, std::span<const Row> rows) {
  // Counted before the clearing, since afterwards the old number could no longer be read.
  auto old_rows = txn::table_entry_count(txn, storage.name);
  if (!old_rows) return std::unexpected(SqlError::storage(std::move(old_rows.error())));
  if (txn.cancelled()) return std::unexpected(interrupted_error());
  if (auto dropped = drop_ann_if_indexed(txn, storage); !dropped) return dropped;
  if (auto cleared = txn::clear_table(txn, storage.name); !cleared) {
    return std::unexpected(SqlError::storage(std::move(cleared.error())));
  }
  // Index entries live in trees of their own, which clearing the storage table does not touch;
  // left in place, they would point at rows that are gone.
  for (const IndexDef& index : storage.indexes) {
    if (auto cleared = txn::clear_table(txn, index_tree_name(storage.name, index.name)); !cleared) {
      return std::unexpected(SqlError::storage(std::move(cleared.error())));
    }
  }
  if (auto inserted = insert_matview_rows(txn, storage, rows); !inserted) return inserted;
  // A view that held no rows had no parents to lose, so the child tables need no check.
  if (*old_rows == 0) return {};
  return revalidate_referencing_foreign_keys(txn, catalog, def, storage);
}

// Writes only the rows whose key or values changed: removals and replaced rows first
// (all their index entries out before any goes in), then the new keys.
SqlResult<void> diff_refresh(txn::WriteTxn& txn, const Catalog& catalog, const MatviewDef& def,
                             const TableSchema& storage, std::span<const Row> rows) {
  // New rows by encoded primary key. The pointers lead into `rows`, so nothing is copied; matched
  // keys are taken out below, and what remains at the end are the keys to add.
  std::map<std::vector<std::uint8_t>, const Row*> fresh;
  std::vector<std::uint8_t> key;
  for (const Row& row : rows) {
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    if (auto checked = check_matview_row(storage.columns.size(), row); !checked) return checked;
    if (auto encoded = encode_primary_key(std::span<const Value>(row.data(), 1), key); !encoded) {
      return encoded;
    }
    // Two new rows with the same key are refused here, before anything has been written.
    if (!fresh.emplace(key, &row).second) return std::unexpected(SqlError::duplicate_key());
  }
  auto stored =
      read_table_rows(TableReader(txn, txn.cancel.get()), storage, ScanPlan{ScanPlan::FullScan{}});
  if (!stored) return std::unexpected(std::move(stored.error()));
  // One stored row to remove or replace: `old_row` is set in both cases, and a null `new_row`
  // means removal. The pointers lead into `stored` and `rows`, which both outlive the list.
  struct Change {
    std::vector<std::uint8_t> key;
    const Row* old_row;
    const Row* new_row;
  };
  std::vector<Change> changes;
  // With stored keys 1, 2, 3 and new rows 2 (changed), 3 (equal) and 4, this loop lists 1 as a
  // removal and 2 as a replacement, passes over 3, and leaves only 4 in `fresh`.
  for (const Row& old_row : *stored) {
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    if (auto encoded = encode_primary_key(std::span<const Value>(old_row.data(), 1), key);
        !encoded) {
      return encoded;
    }
    auto found = fresh.find(key);
    if (found == fresh.end()) {
      changes.push_back({key, &old_row, nullptr});
      continue;
    }
    const Row& new_row = *found->second;
    bool same = new_row.size() == old_row.size();
    for (std::size_t i = 0; same && i < new_row.size(); ++i) {
      same = value_eq(old_row[i], new_row[i]);
    }
    if (!same) changes.push_back({key, &old_row, &new_row});
    // Erased for equal and changed rows alike, or the key would be inserted a second time as a new
    // one.
    fresh.erase(found);
  }
  // An unchanged view returns before the ANN segment is dropped, so such a refresh writes nothing.
  if (changes.empty() && fresh.empty()) return {};
  if (auto dropped = drop_ann_if_indexed(txn, storage); !dropped) return dropped;
  RowContext context{&row_expression_evaluator(), txn.cancel.get()};
  // Two rows may trade a UNIQUE value: key 1 goes from 'a' to 'b' while key 2 goes from 'b' to
  // 'a'. Handled one row at a time, the new 'b' of key 1 would meet the old entry of key 2, so a
  // whole pass of deletions comes first.
  for (const Change& change : changes) {
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    std::span<const Value> key_values(change.old_row->data(), 1);
    if (auto gone = delete_index_entries(txn, storage, *change.old_row, key_values, context);
        !gone) {
      return gone;
    }
    // Only removed rows leave the table in this pass; a replaced row keeps its key and is written
    // over in the next.
    if (change.new_row == nullptr) {
      if (auto gone = txn::table_delete(txn, storage.name, change.key); !gone) {
        return std::unexpected(SqlError::storage(std::move(gone.error())));
      }
    }
  }
  std::vector<std::uint8_t> bytes;
  // The second pass writes the replacements. Their old table entries are still present, so the
  // insert has to accept an existing key, while their index entries are all new.
  for (const Change& change : changes) {
    if (change.new_row == nullptr) continue;
    if (txn.cancelled()) return std::unexpected(interrupted_error());
    if (auto encoded = encode_stored_row(storage, *change.new_row, bytes); !encoded) return encoded;
    if (auto stored_row = txn::table_insert(txn, storage.name, change.key, bytes, true);
        !stored_row) {
      return std::unexpected(SqlError::storage(std::move(stored_row.error())));
    }
    std::span<const Value> key_values(change.new_row->data(), 1);
    if (auto indexed = insert_index_entries(txn, storage, *change.new_row, key_values, context);
        !indexed) {
      return indexed;
    }
  }
  // The rows are copied because the insert takes a contiguous span and `fresh` holds only
  // pointers; they go in by encoded key order.
  std::vector<Row> added;
  for (const auto& [k, row] : fresh) added.push_back(*row);
  if (auto inserted = insert_matview_rows(txn, storage, added); !inserted) return inserted;
  // New keys alone take no parent away.
  if (changes.empty()) return {};
  return revalidate_referencing_foreign_keys(txn, catalog, def, storage);
}

// The primary key is not looked at, so a view qualifies for a concurrent refresh only through a
// UNIQUE entry in its index list.
bool has_unique_index(const TableSchema& storage) {
  for (const IndexDef& index : storage.indexes) {
    if (index.unique) return true;
  }
  return false;
}

// Shared by the plain statement and the prepare step, so that both word the refusal alike.
SqlError not_populated(std::string_view name) {
  return SqlError::unsupported(fmt::format(
      "REFRESH MATERIALIZED VIEW CONCURRENTLY cannot be used when the materialized view "
      "'{}' is not populated",
      name));
}

// Raised by the plain statement, the prepare step and the final write, which all make the same
// demand.
SqlError needs_unique_index(std::string_view name) {
  return SqlError::unsupported(fmt::format(
      "cannot refresh materialized view '{}' concurrently — it requires a UNIQUE index", name));
}

// The storage table of a view, TableNotFound naming it when the catalog lacks it.
SqlResult<const TableSchema*> storage_of(const Catalog& catalog, const MatviewDef& def) {
  const TableSchema* storage = get_table_ci(catalog, def.storage_table);
  if (storage == nullptr) return std::unexpected(SqlError::table_not_found(def.storage_table));
  return storage;
}

// The stored body as a SELECT, checked as CREATE checked it.
SqlResult<Statement> parse_stored_body(const MatviewDef& def) {
  auto parsed = parse_statement(def.sql, true);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const auto* query = parsed->get_if<SelectQuery>();
  if (query == nullptr) {
    return std::unexpected(SqlError::unsupported("stored matview body is not SELECT"));
  }
  if (auto checked = check_matview_body(*query); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return std::move(*parsed);
}

// The rows written as the refresh says, marked as a rewrite, and a view filled for the
// first time recorded as populated.
SqlResult<void> apply_refresh(txn::WriteTxn& txn, Catalog& catalog, const MatviewDef& def,
                              const TableSchema& schema, std::span<const Row> rows,
                              bool concurrently) {
  return all_or_nothing(txn, catalog, [&]() -> SqlResult<void> {
    auto written = concurrently ? diff_refresh(txn, catalog, def, schema, rows)
                                : full_refresh(txn, catalog, def, schema, rows);
    if (!written) return written;
    // Reached only when the rows were written, and inside the same all_or_nothing call, so a
    // failed refresh does not leave the table marked.
    mark_table_rewritten(catalog, schema.name);
    if (!def.populated) {
      // `def` is read-only here, so a copy carries the new flag; it is written to the transaction
      // first and then moved into the catalog.
      MatviewDef filled = def;
      filled.populated = true;
      if (auto stored = put_matview_definition(txn, filled); !stored) return stored;
      register_matview(catalog, std::move(filled));
    }
    return {};
  });
}

}  // namespace

SqlResult<ExecutionResult> execute_refresh_materialized_view(txn::WriteTxn& txn, Catalog& catalog,
                                                             const RefreshMatviewStmt& refresh) {
  const MatviewDef* found = get_matview(catalog, ascii_lower(refresh.name));
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(refresh.name));
  // Copied, because apply_refresh may register a new definition in the catalog while it still
  // reads this one.
  const MatviewDef def = *found;
  if (refresh.concurrently && !def.populated) {
    return std::unexpected(not_populated(refresh.name));
  }
  // These refusals need only the catalog, so they come before the body is parsed and run.
  if (refresh.concurrently) {
    auto storage = storage_of(catalog, def);
    if (!storage) return std::unexpected(std::move(storage.error()));
    if (!has_unique_index(**storage)) return std::unexpected(needs_unique_index(refresh.name));
  }
  auto body = parse_stored_body(def);
  if (!body) return std::unexpected(std::move(body.error()));
  auto result = run_matview_body(txn, catalog, *body->get_if<SelectQuery>());
  if (!result) return std::unexpected(std::move(result.error()));
  auto storage = storage_of(catalog, def);
  if (!storage) return std::unexpected(std::move(storage.error()));
  // A copy again: the refresh changes the catalog, and the schema has to stay readable until the
  // last write.
  const TableSchema schema = **storage;
  if (auto done = apply_refresh(txn, catalog, def, schema, result->rows, refresh.concurrently);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return ExecutionResult::ok();
}

// Reads the catalog without changing it, and refuses for the same reasons as the plain statement
// before any rows are computed.
SqlResult<ConcurrentRefresh> prepare_concurrent_refresh(const Catalog& catalog,
                                                        const RefreshMatviewStmt& refresh) {
  const MatviewDef* def = get_matview(catalog, ascii_lower(refresh.name));
  if (def == nullptr) return std::unexpected(SqlError::table_not_found(refresh.name));
  if (!def->populated) return std::unexpected(not_populated(refresh.name));
  auto storage = storage_of(catalog, *def);
  if (!storage) return std::unexpected(std::move(storage.error()));
  if (!has_unique_index(**storage)) return std::unexpected(needs_unique_index(refresh.name));
  // The encoded bytes serve as a fingerprint: comparing them later covers every encoded field at
  // once, with no field-by-field comparison to maintain.
  auto matview_before = encode_matview_definition(*def);
  if (!matview_before) return std::unexpected(std::move(matview_before.error()));
  auto storage_before = encode_table_schema(**storage);
  if (!storage_before) return std::unexpected(std::move(storage_before.error()));
  auto body = parse_stored_body(*def);
  if (!body) return std::unexpected(std::move(body.error()));
  // The rows start empty; take_refresh_rows fills them after the caller has run the body.
  return ConcurrentRefresh{
      refresh.name, std::move(*matview_before), std::move(*storage_before), std::move(*body), {}};
}

SqlResult<void> take_refresh_rows(ConcurrentRefresh& refresh, ExecutionResult outcome) {
  auto* rows = std::get_if<QueryResult>(&outcome.node);
  // An outcome that is not a result set counts as no rows, so the write that follows removes every
  // stored row.
  if (rows == nullptr) {
    refresh.rows.clear();
    return {};
  }
  // The width is checked before the rows are taken, so on failure `refresh` keeps what it held.
  if (auto width = check_matview_result_width(rows->columns.size()); !width) return width;
  refresh.rows = std::move(rows->rows);
  return {};
}

SqlResult<ExecutionResult> refresh_matview_concurrently(txn::WriteTxn& txn, Catalog& catalog,
                                                        const ConcurrentRefresh& refresh) {
  // Looked up by name again rather than kept from the prepare step; a view dropped in between ends
  // here as TableNotFound.
  const MatviewDef* found = get_matview(catalog, ascii_lower(refresh.name));
  if (found == nullptr) return std::unexpected(SqlError::table_not_found(refresh.name));
  const MatviewDef def = *found;
  auto storage = storage_of(catalog, def);
  if (!storage) return std::unexpected(std::move(storage.error()));
  auto matview_now = encode_matview_definition(def);
  if (!matview_now) return std::unexpected(std::move(matview_now.error()));
  auto storage_now = encode_table_schema(**storage);
  if (!storage_now) return std::unexpected(std::move(storage_now.error()));
  // The rows were computed for the definition and storage layout seen on the snapshot;
  // any other would take them into a table they were not shaped for.
  if (*matview_now != refresh.matview_before || *storage_now != refresh.storage_before) {
    return std::unexpected(
        SqlError::invalid_value("materialized view definition changed during concurrent refresh"));
  }
  if (!has_unique_index(**storage)) return std::unexpected(needs_unique_index(refresh.name));
  const TableSchema schema = **storage;
  // The body is not run again: the rows are those already in `refresh`, and `true` selects
  // diff_refresh.
  if (auto done = apply_refresh(txn, catalog, def, schema, refresh.rows, true); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return ExecutionResult::ok();
}

}  // namespace keldorn::sql
