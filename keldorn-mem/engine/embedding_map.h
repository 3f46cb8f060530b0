// Embeddings by atom id, for a stage that reads the hits' vectors again after the vector
// stage. An encrypted region's vectors come out of seals, so a vector replaced, taken
// out and dropped, or left at the end is zeroed over its whole capacity. One
// operation's own; no locking.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "keldorn-crypto/secure_memory.h"

namespace keldorn::mem {

inline void wipe_embedding(std::vector<float>& v) {
  crypto::secure_wipe(v.data(), v.capacity() * sizeof(float));
}

class EmbeddingMap {
 public:
  EmbeddingMap() = default;
  EmbeddingMap(const EmbeddingMap&) = delete;
  EmbeddingMap& operator=(const EmbeddingMap&) = delete;
  ~EmbeddingMap() {
    for (auto& [id, v] : vectors_) wipe_embedding(v);
  }

  void insert(std::int64_t id, std::vector<float> v) {
    auto [it, inserted] = vectors_.try_emplace(id);
    if (!inserted) wipe_embedding(it->second);
    it->second = std::move(v);
  }
  std::optional<std::vector<float>> take(std::int64_t id) {
    auto it = vectors_.find(id);
    if (it == vectors_.end()) return std::nullopt;
    std::vector<float> v = std::move(it->second);
    vectors_.erase(it);
    return v;
  }

 private:
  std::unordered_map<std::int64_t, std::vector<float>> vectors_;
};

}  // namespace keldorn::mem
