#include "keldorn-txn/read_txn_many.h"

#include <vector>

namespace keldorn::txn {

VisitResult<void> snapshot_get_many(ReadTxn& snapshot, std::string_view table,
                                    std::span<const std::span<const std::uint8_t>> keys,
                                    GetManyVisitor visitor) {
  if (keys.empty()) return {};
  if (buffer::is_cancelled(snapshot.cancel())) {
    return std::unexpected(StorageError::interrupted());
  }
  auto entry = snapshot.open_read_table(table);
  if (!entry) return std::unexpected(entry.error());
  DescentPath path;
  std::vector<std::uint8_t> scratch;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto value = snapshot.snapshot_get_along(*entry, path, keys[i], scratch);
    if (!value) return std::unexpected(value.error());
    auto go_on = visitor(i, *value);
    if (!go_on) return std::unexpected(VisitError::visitor_failed());
    if (!*go_on) break;
  }
  return {};
}

}  // namespace keldorn::txn
