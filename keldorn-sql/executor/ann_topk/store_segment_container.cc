/*
 * Writes a segment in the key layout that read_persisted_segment expects. Nothing is undone here
 * on failure: what was written before the error stays in the caller's transaction.
 */
#include "keldorn-sql/executor/ann_topk/store_segment_container.h"

#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"
#include "keldorn-vector/segment_container.h"

namespace keldorn::sql {

SqlResult<void> store_segment_container(txn::WriteTxn& txn, std::string_view table,
                                        std::span<const std::uint8_t> header,
                                        const std::vector<std::vector<std::uint8_t>>& chunks) {
  const std::string name = vector::segment_table_name(table);
  if (auto created = txn::create_table(txn, name); !created) {
    return std::unexpected(SqlError::storage(created.error()));
  }
  if (auto put = txn::table_insert(txn, name, vector::segment_key(0), header, true); !put) {
    return std::unexpected(SqlError::storage(put.error()));
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Key 0 belongs to the header, so chunks[0] goes under key 1 and chunks[2] under key 3,
    // matching the reader's count from 1.
    const auto key = vector::segment_key(static_cast<std::uint32_t>(i + 1));
    if (auto put = txn::table_insert(txn, name, key, chunks[i], true); !put) {
      return std::unexpected(SqlError::storage(put.error()));
    }
  }
  return {};
}

}  // namespace keldorn::sql
