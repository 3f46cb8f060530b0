// One atom handed out by recall, fetch or get. RecallHit is the plain record the tool
// layer serialises; ProtectedHit wraps the same fields and, when it is released still
// holding them, zero-fills the kind and text over their whole capacity and wipes the
// payload before the memory goes. Moving the content out (take) leaves the wrapper
// empty, and an empty wrapper releases nothing. Values of one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

struct RecallHit {
  std::int64_t id = 0;
  std::string kind;
  std::string text;
  sql::JsonTree payload;
  float importance = 0.0f;
  float confidence = 0.0f;
  // The fused score.
  std::optional<float> relevance;
  std::optional<float> distance;
  // Hops by which graph expansion reached the atom; absent for a direct hit.
  std::optional<std::uint64_t> graph_depth;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;
  bool immutable = false;
};

class ProtectedHit {
 public:
  ProtectedHit() = default;
  explicit ProtectedHit(RecallHit content) : content_(std::move(content)) {}
  ~ProtectedHit() { wipe(); }
  ProtectedHit(ProtectedHit&& other) noexcept : content_(std::exchange(other.content_, {})) {}
  ProtectedHit& operator=(ProtectedHit&& other) noexcept;
  ProtectedHit(const ProtectedHit&) = delete;
  ProtectedHit& operator=(const ProtectedHit&) = delete;

  bool holds_content() const { return content_.has_value(); }
  // Require holds_content().
  RecallHit& content() { return *content_; }
  const RecallHit& content() const { return *content_; }
  // Moves the content out; the wrapper is left empty.
  RecallHit take();

 private:
  void wipe() noexcept;

  std::optional<RecallHit> content_;
};

}  // namespace keldorn::mem
