#include "keldorn-sql/eval/functions/tsquery_node_count.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<std::uint64_t> tsquery_node_count(std::span<const std::uint8_t>,
                                            const buffer::CancelFlag*) {
  return std::unexpected(not_available_yet("reading tsquery nodes", "expression evaluation"));
}

}  // namespace keldorn::sql
