#include "keldorn-txn/read_txn_scan.h"

#include <vector>

#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"
#include "keldorn-page/page.h"
#include "keldorn-txn/page_walk.h"

namespace keldorn::txn {

namespace {

std::unexpected<VisitError> fail(StorageError error) {
  return std::unexpected(VisitError(std::move(error)));
}

}  // namespace

VisitResult<void> snapshot_for_each(ReadTxn& snapshot, std::string_view table,
                                    ForEachVisitor visitor) {
  auto leaves = walk_table_pages(snapshot, table);
  if (!leaves) return fail(leaves.error());
  std::vector<std::uint8_t> key_copy;
  for (const buffer::PageHandle& leaf : *leaves) {
    const std::uint16_t count = page::cell_count(*leaf);
    for (std::uint16_t i = 0; i < count; ++i) {
      if (buffer::is_cancelled(snapshot.cancel())) return fail(StorageError::interrupted());
      auto cell = page::leaf_read_cell(*leaf, i);
      if (!cell) return fail(cell.error());
      if (cell->val_type == page::ValType::Overflow) {
        key_copy.assign(cell->key.begin(), cell->key.end());
        auto ref = page::decode_overflow_ref(cell->value);
        if (!ref) return fail(ref.error());
        auto value = snapshot.read_overflow_value(ref->first_page, ref->length);
        if (!value) return fail(value.error());
        if (!visitor(key_copy, *value)) return std::unexpected(VisitError::visitor_failed());
      } else if (cell->val_type == page::ValType::Inline) {
        if (auto charged = charge_read_budget(snapshot.read_budget(), cell->value.size());
            !charged) {
          return fail(charged.error());
        }
        if (!visitor(cell->key, cell->value)) {
          return std::unexpected(VisitError::visitor_failed());
        }
      }
    }
  }
  return {};
}

}  // namespace keldorn::txn
