// The compact JSON text of a value for a reader that takes it once (a digest, or a row's
// parameter that copies it): kept in place up to 128 bytes and on the heap past them, so a
// usual payload costs no allocation, and wiped either way when it goes. The text is what
// compact_json gives.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

class CompactJsonText {
 public:
  explicit CompactJsonText(const sql::JsonTree& value);
  ~CompactJsonText();
  CompactJsonText(const CompactJsonText&) = delete;
  CompactJsonText& operator=(const CompactJsonText&) = delete;

  std::string_view view() const {
    return spilled_ ? std::string_view(heap_) : std::string_view(inline_.data(), size_);
  }

 private:
  class Sink;
  static constexpr std::size_t kInline = 128;

  std::array<char, kInline> inline_;
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string heap_;
};

}  // namespace keldorn::mem
