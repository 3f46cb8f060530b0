/*
 * Answers questions about a JSONB root from headers alone, stepping from child to child by node
 * length.
 */
#include "keldorn-sql/json/jsonb_root.h"

namespace keldorn::sql {

SqlResult<JsonbNodeType> jsonb_root_type(JsonbBytes bytes) {
  auto root = read_jsonb_header(bytes);
  if (!root) return std::unexpected(std::move(root.error()));
  return root->type;
}

SqlResult<std::int64_t> jsonb_root_child_count(JsonbBytes bytes, CancellationPoll& poll) {
  auto root = read_jsonb_header(bytes);
  if (!root) return std::unexpected(std::move(root.error()));
  // A member is a key node followed by a value node, so six nodes in an object count as 3.
  const int nodes_per_child = root->type == JsonbNodeType::Object ? 2 : 1;
  const JsonbBytes payload = root->payload(bytes);
  std::size_t offset = 0;
  std::int64_t count = 0;
  while (offset < payload.size()) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    for (int i = 0; i < nodes_per_child; ++i) {
      // read_jsonb_header refuses a node running past the payload, a missing value too.
      auto header = read_jsonb_header(payload.subspan(offset));
      if (!header) return std::unexpected(std::move(header.error()));
      // A node is at least one byte long and was checked against the rest of the payload, so the
      // loop advances and the offset cannot pass the end.
      offset += static_cast<std::size_t>(header->node_len());
    }
    ++count;
  }
  return count;
}

}  // namespace keldorn::sql
