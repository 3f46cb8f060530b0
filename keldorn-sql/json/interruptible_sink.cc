/*
 * Appends rendered text to a string chunk by chunk, reading the cancellation flag before each one.
 */
#include "keldorn-sql/json/interruptible_sink.h"

#include <algorithm>

#include "keldorn-sql/json/json_limits.h"

namespace keldorn::sql {

JsonSinkResult InterruptibleJsonSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (interrupted_ || buffer::is_cancelled(flag_)) {
      // Remembered, so later non-empty writes fail even if the flag is cleared.
      interrupted_ = true;
      return std::unexpected(std::string("JSON rendering interrupted"));
    }
    std::size_t piece = std::min(bytes.size(), JSON_IO_CHUNK);
    out_.append(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  return {};
}

}  // namespace keldorn::sql
