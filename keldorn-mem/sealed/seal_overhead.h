// The bytes a seal adds to an atom's packed blob, the sealed width being the blob's plus
// these. Its own header because the tool layer's row-size limits count them and
// include nothing else of sealing.
#pragma once

#include <cstddef>

namespace keldorn::mem {

inline constexpr std::size_t kSealOverhead = 48;

}  // namespace keldorn::mem
