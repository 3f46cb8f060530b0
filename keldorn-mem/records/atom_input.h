// What a caller asks to store as one atom: its text, kind and payload, its scores and
// times, whether it may change, and an embedding to use instead of embedding the text.
// Its own header because the server builds it from a tool's arguments and includes
// nothing of the write path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

struct AtomInput {
  std::string text;
  std::string kind;
  sql::JsonTree payload;
  float importance = 0.0f;
  float confidence = 1.0f;
  // Microseconds since 1970; absent never expires.
  std::optional<std::int64_t> expires_at;
  // Microseconds since 1970; absent is the time the row is prepared.
  std::optional<std::int64_t> created_at;
  bool immutable = false;
  // Used instead of embedding `text` when present.
  std::optional<std::vector<float>> embedding;
};

}  // namespace keldorn::mem
