/*
 * Runs a prebuilt single-row INSERT program inside a transaction, making the key and row bytes
 * straight from INTEGER parameters. insert_trivial_fast decides whether it can take the run, fills
 * the scratch key and image, proves the parent keys, then writes the row and its index entries or
 * hands over to the counter upsert. Declining, patching the row and probing parents all come
 * before the first table write. In InsertScratch, key holds the target's encoded primary key
 * throughout, while fk_key is reused for parent probes and then for index entries.
 */
#include "keldorn-sql/executor/write/insert_trivial_fast.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/counter_update.h"
#include "keldorn-sql/executor/helpers/visitor_failure.h"
#include "keldorn-sql/executor/write/insert_effect.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/write_txn_rmw.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

using Outcome = TrivialInsertOutcome;

Outcome handled(std::uint64_t rows) {
  return {Outcome::Kind::Handled, rows};
}

// An index past the end and a value of another tag, NULL included, both give null, which callers
// take as a reason to decline. The pointer refers into params.
const Value* integer_param(std::span<const Value> params, std::uint8_t index) {
  if (index >= params.size() || params[index].tag() != ValueTag::Integer) return nullptr;
  return &params[index];
}

// Patches eight bytes, lowest first, whatever the host's byte order; the row must already hold
// offset + 8 bytes. Shifting an unsigned copy keeps negatives well defined: 258 is stored as 02 01
// and six zeros, -1 as eight FF bytes.
void store_le(std::vector<std::uint8_t>& row, std::uint32_t offset, std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < 8; ++i) row[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Every parameter the operations read is an INTEGER: checked before anything is
// written, so a declined run leaves no trace.
bool params_fit(const TrivialInsertProgram& program, std::span<const Value> params) {
  for (const RowOp& op : program.ops) {
    // WriteConstant reads no parameter, and its parameter fields are fillers, so testing them
    // could decline a run for no reason.
    if (op.kind == RowOp::Kind::WriteConstant) continue;
    if (integer_param(params, op.param) == nullptr) return false;
    if (op.kind == RowOp::Kind::AddParams && integer_param(params, op.param2) == nullptr) {
      return false;
    }
  }
  return true;
}

SqlResult<void> run_ops(const TrivialInsertProgram& program, std::span<const Value> params,
                        std::vector<std::uint8_t>& row) {
  for (const RowOp& op : program.ops) {
    std::int64_t out = 0;
    switch (op.kind) {
      case RowOp::Kind::CopyParam:
        out = params[op.param].as_integer();
        break;
      case RowOp::Kind::WriteConstant:
        out = op.a;
        break;
      case RowOp::Kind::AddParams:
        if (__builtin_add_overflow(params[op.param].as_integer(), params[op.param2].as_integer(),
                                   &out)) {
          return std::unexpected(SqlError::integer_overflow());
        }
        break;
      case RowOp::Kind::LinearParam: {
        std::int64_t product = 0;
        // Both steps are checked, so a product out of range fails even if the addend would bring
        // it back. With a = 3 and b = 2, a parameter of 5 stores 17.
        if (__builtin_mul_overflow(params[op.param].as_integer(), op.a, &product) ||
            __builtin_add_overflow(product, op.b, &out)) {
          return std::unexpected(SqlError::integer_overflow());
        }
        break;
      }
    }
    store_le(row, op.offset, out);
  }
  return {};
}

SqlResult<void> check_parents(txn::WriteTxn& txn, const TrivialInsertProgram& program,
                              std::span<const Value> params, std::vector<std::uint8_t>& key) {
  for (const ParentKeyCheck& check : program.fk_checks) {
    bool has_null = std::ranges::any_of(
        check.params, [&](std::uint8_t p) { return p >= params.size() || params[p].is_null(); });
    if (has_null) continue;
    key.clear();
    for (std::uint8_t p : check.params) encode_key_value(params[p], key);
    // verified_keys holds one key per parent, the last one found, so consecutive rows under one
    // parent share a probe. With parent keys 7, 7, 9, 7, the second skips the probe and the last
    // does not.
    auto cached = txn.verified_keys.find(check.parent);
    if (cached != txn.verified_keys.end() && std::ranges::equal(cached->second, key)) continue;
    auto stored = txn::table_get(txn, check.parent, key);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
    if (!*stored) return std::unexpected(SqlError::foreign_key_violation(check.violation));
    // Remembered after the probe has succeeded; doing it earlier would let a later row pass on a
    // key that was not found.
    txn.verified_keys.insert_or_assign(check.parent, key);
  }
  return {};
}

// The primary key follows the indexed values, so rows that share a value still get distinct
// entries: value 7 under keys 1 and 2 gives (7, 1) and (7, 2). Runs after the row itself is
// accepted, or a colliding row would add entries of its own.
SqlResult<void> write_index_entries(txn::WriteTxn& txn, const TrivialInsertProgram& program,
                                    std::span<const Value> params, const Value& pk,
                                    std::vector<std::uint8_t>& key) {
  for (const IndexEntrySpec& entry : program.index_entries) {
    key.clear();
    for (const auto& [p, collation] : entry.parts) {
      if (collation == Collation::Binary) {
        encode_key_value(params[p], key);
      } else {
        encode_key_value_collated(params[p], collation, key);
      }
    }
    encode_key_value(pk, key);
    auto stored = txn::table_insert(txn, entry.tree, key, {}, true);
    if (!stored) return std::unexpected(SqlError::storage(stored.error()));
  }
  return {};
}

// Tries the update first and falls back to inserting scratch.bytes when no row has the key, so an
// existing counter row needs a single table call.
SqlResult<Outcome> upsert_counters(txn::WriteTxn& txn, Catalog& catalog, const std::string& table,
                                   const TrivialInsertProgram& program, InsertScratch& scratch) {
  VisitorFailure failure;
  // The visitor answers in the storage layer's terms, so the SqlError is kept in failure and
  // error_of recovers it once table_update_with has returned.
  auto rewrite = [&](std::vector<std::uint8_t>& row) -> txn::VisitorAnswer<void> {
    if (auto moved =
            counter_update_step(catalog, table, scratch.key, program, txn.cancel.get(), row);
        !moved) {
      return failure.fail(std::move(moved.error()));
    }
    return {};
  };
  auto written = txn::table_update_with(txn, table, scratch.key, scratch.conflict_bytes, rewrite);
  if (!written) return std::unexpected(failure.error_of(written.error()));
  if (!*written) {
    auto present = txn::table_insert_or_get(txn, table, scratch.key, scratch.bytes);
    if (!present) return std::unexpected(SqlError::storage(present.error()));
    if (present->has_value()) return std::unexpected(SqlError::duplicate_key());
  }
  record_insert_effect(catalog, table, true, true, std::nullopt, 0);
  return handled(1);
}

}  // namespace

SqlResult<TrivialInsertOutcome> insert_trivial_fast(txn::WriteTxn& txn, Catalog& catalog,
                                                    const std::string& table,
                                                    const TrivialInsertProgram& program,
                                                    std::span<const Value> params,
                                                    InsertScratch& scratch) {
  const Value* pk = integer_param(params, program.pk_param);
  // A default Outcome is NotHandled. This test must stay ahead of run_ops, which reads parameters
  // without checking their index or tag.
  if (pk == nullptr || !params_fit(program, params)) return Outcome{};
  if (txn.cancelled()) return std::unexpected(SqlError::storage(StorageError::interrupted()));
  scratch.key.clear();
  encode_key_int(key_tag::kInteger, pk->as_integer(), scratch.key);
  // Starts from a fresh copy of the image, since the scratch may still hold an earlier row and
  // run_ops patches just the cells its operations name.
  scratch.bytes.assign(program.image.begin(), program.image.end());
  if (auto ran = run_ops(program, params, scratch.bytes); !ran) {
    return std::unexpected(ran.error());
  }
  if (auto checked = check_parents(txn, program, params, scratch.fk_key); !checked) {
    return std::unexpected(checked.error());
  }
  const ConflictMode::Kind mode = program.conflict.kind;
  if (mode == ConflictMode::Kind::DoUpdate) {
    return upsert_counters(txn, catalog, table, program, scratch);
  }
  auto present = txn::table_insert_or_get(txn, table, scratch.key, scratch.bytes);
  if (!present) return std::unexpected(SqlError::storage(present.error()));
  if (present->has_value()) {
    if (mode == ConflictMode::Kind::Plain) return std::unexpected(SqlError::duplicate_key());
    record_insert_effect(catalog, table, true, true, std::nullopt, 0);
    return handled(0);
  }
  if (auto indexed = write_index_entries(txn, program, params, *pk, scratch.fk_key); !indexed) {
    return std::unexpected(indexed.error());
  }
  record_insert_effect(catalog, table, mode != ConflictMode::Kind::Plain, true, pk->as_integer(),
                       1);
  return handled(1);
}

SqlResult<void> counter_update_step(const Catalog& catalog, const std::string& table,
                                    std::span<const std::uint8_t> key,
                                    const TrivialInsertProgram& program,
                                    const buffer::CancelFlag* cancel,
                                    std::vector<std::uint8_t>& row) {
  // The upsert calls this from its visitor, so an error returned here stops the rewrite and
  // reaches the caller through VisitorFailure.
  const TableSchema* schema = get_table_ci(catalog, table);
  if (schema == nullptr) return std::unexpected(SqlError::table_not_found(table));
  RowContext context{&row_expression_evaluator(), cancel};
  return apply_counter_assignments(*schema, key, program.conflict.counters, context, row);
}

}  // namespace keldorn::sql
