/*
 * Maps a pooling name to its enumerator by exact, case-sensitive comparison, without a fallback.
 */
#include "keldorn-mem/models/embedding_model.h"

namespace keldorn::mem {

std::optional<Pooling> pooling_from_name(std::string_view text) {
  if (text == "cls") return Pooling::Cls;
  if (text == "mean") return Pooling::Mean;
  return std::nullopt;
}

}  // namespace keldorn::mem
