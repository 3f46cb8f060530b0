/*
 * Decodes the stored bytes into a query tree and counts its nodes, with the same cancel flag
 * passed to both steps.
 */
#include "keldorn-sql/eval/functions/tsquery_node_count.h"

#include "keldorn-sql/fts/tsquery.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> tsquery_node_count(std::span<const std::uint8_t> bytes,
                                            const buffer::CancelFlag* cancel) {
  auto tree = decode_tsquery_interruptible(bytes, cancel);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return count_tsquery_nodes(**tree, cancel);
}

}  // namespace keldorn::sql
