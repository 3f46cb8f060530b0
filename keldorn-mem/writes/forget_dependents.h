// Forget with dependents: the requested atoms of a region and every atom derived from
// them (the closure forget_cascade takes) removed in one hold on the engine. The session
// and write locks and one connection are held from the closure's read to the last
// delete. On an encrypted region the closure's key slots are checked against pins, then
// the sealed segment is dropped, the keys tombstoned and the rows deleted in one batch
// nothing can cancel; a plaintext region reads and deletes in one transaction. Immutable
// atoms refuse the whole closure unless forced, so nothing is ever skipped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mem/writes/forget.h"

namespace keldorn::mem {

// `ids` are the validated roots; ids that are no atom of the region are dropped.
MemoryResult<ForgetReport> forget_with_dependents(MemoryEngine& engine,
                                                  std::string_view region_name,
                                                  std::span<const std::int64_t> ids, bool force,
                                                  CancelFlag flag);

}  // namespace keldorn::mem
