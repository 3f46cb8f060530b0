// Per-thread scratch memory for the encoder's tasks. A slot grows as a task needs and
// is kept for the thread's next task, so a forward pass does not fault in fresh pages
// in every layer; a slot grown past kKeptScratchFloats is given back when its task
// ends, so a worker does not hold a long batch's memory for the life of the process.
// Each thread sees only its own slots.
#pragma once

#include <array>
#include <cstddef>

#include "keldorn-mem/models/byte_buffer.h"

namespace keldorn::mem::encoder {

inline constexpr std::size_t kKeptScratchFloats = std::size_t{4} << 20;

enum class ScratchSlot { Scores, Mask, Rows, Wide, Count };

class TaskScratch {
 public:
  TaskScratch() = default;
  TaskScratch(const TaskScratch&) = delete;
  TaskScratch& operator=(const TaskScratch&) = delete;
  ~TaskScratch() {
    for (auto& slot : slots()) {
      if (slot.size() > kKeptScratchFloats) FloatBuffer().swap(slot);
    }
  }

  // At least `floats` values, unset.
  float* get(ScratchSlot slot, std::size_t floats) {
    FloatBuffer& b = slots()[static_cast<std::size_t>(slot)];
    if (b.size() < floats) b.resize(floats);
    return b.data();
  }

 private:
  static std::array<FloatBuffer, static_cast<std::size_t>(ScratchSlot::Count)>& slots() {
    thread_local std::array<FloatBuffer, static_cast<std::size_t>(ScratchSlot::Count)> s;
    return s;
  }
};

}  // namespace keldorn::mem::encoder
