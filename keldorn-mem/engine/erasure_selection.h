// Which atoms an erasure of a region takes, and when it reads them. The erasure runs the
// selection on its own connection once it is ready for the ids: a plaintext erasure
// inside its transaction, so that what it reads and what it deletes are one
// transaction's; an encrypted one before it reads the atoms' key slots. A selection that
// finds nothing to erase (none) leaves the region untouched. `source` says whether the
// ids were read from the region's own rows under the write lock still held, or given by
// a caller and so may name atoms of no region or of another one; only the plaintext
// deletes use it, since the encrypted erasure reads key rows restricted to the region
// and deletes the atoms those name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-mem/engine/atom_delete_statements.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

struct ErasureSelection {
  std::function<MemoryResult<std::optional<std::vector<std::int64_t>>>(sql::Connection&)> read;
  AtomIds source = AtomIds::Unchecked;
};

// The ids as they are, borrowed: they outlive the erasure.
inline ErasureSelection given_atom_ids(std::span<const std::int64_t> ids, AtomIds source) {
  return {
      .read = [ids](sql::Connection&) -> MemoryResult<std::optional<std::vector<std::int64_t>>> {
        return std::vector<std::int64_t>(ids.begin(), ids.end());
      },
      .source = source};
}

}  // namespace keldorn::mem
