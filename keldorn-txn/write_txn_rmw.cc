/*
 * Looks up one key of a named table and then rewrites or inserts its value, so that the lookup and
 * the write share one descent of the tree. The position found for the lookup is moved into the
 * write, which means nothing may change the tree between the two. A key past the cached right-most
 * leaf can skip the descent. Both table operations begin with entry_check and finish a completed
 * write with closing_check, and they poison the transaction only where pages may already have been
 * touched or the answer could not be read.
 */
#include "keldorn-txn/write_txn_rmw.h"

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_insert.h"
#include "keldorn-buffer/overflow_chain.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-txn/write_txn_release.h"
#include "keldorn-txn/write_txn_tables.h"

namespace keldorn::txn {
namespace {

using page::ValType;

std::unexpected<VisitError> fail(StorageError error) {
  return std::unexpected(VisitError(std::move(error)));
}

StorageResult<void> check_key(std::span<const std::uint8_t> key) {
  if (key.size() > kMaxKeySize) {
    return std::unexpected(StorageError::key_too_large(key.size(), kMaxKeySize));
  }
  return {};
}

// Whether the key sorts after every key of the table's cached right-most leaf.
StorageResult<bool> past_append_leaf(const OpenTable& table, const PageMap& pages,
                                     std::span<const std::uint8_t> key) {
  // A missing cached path, a leaf that is not in the map and an empty leaf all answer false, which
  // merely sends the caller down the ordinary descent.
  if (!table.append_path) return false;
  const page::PageBody* leaf = buffer::map_page(pages, table.append_path->leaf);
  if (leaf == nullptr) return false;
  const std::uint16_t count = page::cell_count(*leaf);
  if (count == 0) return false;
  auto last = page::leaf_read_cell(*leaf, count - 1);
  if (!last) return std::unexpected(last.error());
  // Strictly greater: with a last key of k5, k6 may be appended, but k5 itself needs the descent
  // because it already has a cell.
  return std::is_gt(page::compare_keys(key, last->key));
}

}  // namespace

StorageResult<WritePosition> locate_write_position(OpenTable& table, WriteTxn& txn,
                                                   std::span<const std::uint8_t> key,
                                                   std::uint64_t value_length) {
  if (value_length <= buffer::INLINE_VALUE_LIMIT) {
    auto past = past_append_leaf(table, txn.pages, key);
    if (!past) return std::unexpected(past.error());
    if (*past) {
      WritePosition append;
      append.append = true;
      return append;
    }
  }
  return descend_for_insert(txn, table, key);
}

VisitResult<bool> table_update_with(WriteTxn& txn, std::string_view table,
                                    std::span<const std::uint8_t> key,
                                    std::vector<std::uint8_t>& scratch, UpdateWithVisitor visitor) {
  if (auto live = entry_check(txn); !live) return fail(live.error());
  if (auto k = check_key(key); !k) return fail(k.error());
  auto record = open_table_record(txn, table);
  if (!record) return fail(record.error());
  OpenTable& tree = **record;
  // A length of 0 passes the inline test, so the append shortcut is tried whatever size the
  // visitor later produces. It can only find the key absent, and an absent key returns before any
  // write.
  auto position = locate_write_position(tree, txn, key, 0);
  if (!position) return fail(position.error());
  auto found = value_at_position(tree, txn.pages, *position, key);
  if (!found) return fail(found.error());

  const bool present = found->found && found->val_type != ValType::Absent;
  std::vector<std::uint8_t> chained;
  std::vector<std::uint8_t>* buffer = &scratch;
  if (present && found->val_type == ValType::Inline) {
    if (auto c = charge_read_budget(txn.read_budget, found->value.size()); !c) {
      return fail(c.error());
    }
    // The value is copied out of the leaf because the visitor may edit it freely, while the leaf
    // must stay unchanged until the result is staged.
    scratch.assign(found->value.begin(), found->value.end());
  } else if (present) {
    auto ref = page::decode_overflow_ref(found->value);
    if (!ref) return fail(ref.error());
    auto value = txn_read_overflow(txn, ref->first_page, ref->length);
    if (!value) return fail(value.error());
    chained = std::move(*value);
    buffer = &chained;
  }
  // The flag may have been set during the read, so it is checked before the visitor runs and once
  // more before the write.
  if (auto live = entry_check(txn); !live) return fail(live.error());
  if (!present) {
    recycle_position(std::move(*position));
    return false;
  }

  if (!visitor(*buffer)) return std::unexpected(VisitError::visitor_failed());
  if (buffer->size() > kMaxValueSize) {
    return fail(StorageError::value_too_large(buffer->size(), kMaxValueSize));
  }
  if (auto live = entry_check(txn); !live) return fail(live.error());
  // Only a call that gets as far as the write drops the table's verified_keys entry; an absent key
  // or a failed visitor leaves it in place.
  if (!txn.verified_keys.empty()) txn.verified_keys.erase(std::string(table));
  auto staged = stage_inline_value(txn, tree, key, *buffer, std::move(*position));
  if (!staged) return fail(staged.error());
  ++txn.change_count;
  if (auto c = closing_check(txn); !c) return fail(c.error());
  return true;
}

StorageResult<std::optional<std::vector<std::uint8_t>>> table_insert_or_get(
    WriteTxn& txn, std::string_view table, std::span<const std::uint8_t> key,
    std::span<const std::uint8_t> value) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  if (auto k = check_key(key); !k) return std::unexpected(k.error());
  if (value.size() > kMaxValueSize) {
    return std::unexpected(StorageError::value_too_large(value.size(), kMaxValueSize));
  }
  if (!txn.verified_keys.empty()) txn.verified_keys.erase(std::string(table));
  auto record = open_table_record(txn, table);
  if (!record) return std::unexpected(record.error());
  OpenTable& tree = **record;

  std::optional<std::vector<std::uint8_t>> stored;
  auto appended = try_append_inline(tree, txn, key, value);
  if (!appended) return std::unexpected(appended.error());
  // Anything but 1 means the append shortcut did not store the value, so the full descent has to
  // find the key's place.
  if (*appended != 1) {
    auto position = descend_for_insert(txn, tree, key);
    if (!position) return std::unexpected(position.error());
    TxnTreeContext ctx(txn);
    bool allocated = false;
    // The chain is written before the key's presence is known, since the insert needs the finished
    // reference. A failure here poisons the transaction only if pages had already been allocated.
    auto prepared = buffer::write_overflow_chain(ctx, value, allocated);
    if (!prepared) {
      if (allocated) return std::unexpected(poison(txn, prepared.error()));
      return std::unexpected(prepared.error());
    }
    auto existing =
        buffer::insert_or_get(tree, ctx, key, prepared->val_type(), prepared->cell_value(),
                              std::move(position->path), position->leaf);
    if (!existing) return std::unexpected(poison(txn, existing.error()));
    if (*existing) {
      // The key was taken, so no cell refers to the chain just written; its pages go back through
      // freed_pages.
      if (prepared->chained) {
        auto ref = page::decode_overflow_ref(prepared->reference);
        if (auto r = release_overflow_chain(txn, ref->first_page); !r) {
          return std::unexpected(r.error());
        }
      }
      buffer::StoredValue& cell = **existing;
      if (cell.val_type == ValType::Overflow) {
        auto ref = page::decode_overflow_ref(cell.value);
        if (!ref) return std::unexpected(poison(txn, ref.error()));
        auto read = txn_read_overflow(txn, ref->first_page, ref->length);
        if (!read) return std::unexpected(poison(txn, read.error()));
        stored = std::move(*read);
      } else {
        if (auto c = charge_read_budget(txn.read_budget, cell.value.size()); !c) {
          return std::unexpected(poison(txn, c.error()));
        }
        stored = std::move(cell.value);
      }
    }
  }
  // An empty optional here means the key was inserted; finding an existing value is not a change.
  if (!stored) ++txn.change_count;
  if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
  return stored;
}

}  // namespace keldorn::txn
