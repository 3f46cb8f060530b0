/*
 * Streams the JSON writer's pieces through a private sink into the inline array, moving everything
 * to the heap string at the first piece that does not fit. From then on the heap string alone
 * holds the full text and receives each later piece.
 */
#include "keldorn-mem/records/compact_json_text.h"

#include <cstring>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/records/wipe.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mem {

class CompactJsonText::Sink final : public sql::JsonSink {
 public:
  explicit Sink(CompactJsonText& text) : text_(text) {}
  sql::JsonSinkResult write(std::string_view bytes) override {
    CompactJsonText& t = text_;
    // The subtraction cannot wrap, since size_ never passes kInline.
    if (!t.spilled_ && bytes.size() <= kInline - t.size_) {
      std::memcpy(t.inline_.data() + t.size_, bytes.data(), bytes.size());
      t.size_ += bytes.size();
      return {};
    }
    if (!t.spilled_) {
      // With 120 bytes held and 20 arriving this reserves 280, so the append below needs no
      // reallocation.
      t.heap_.reserve(2 * (t.size_ + bytes.size()));
      t.heap_.assign(t.inline_.data(), t.size_);
      t.spilled_ = true;
    }
    if (t.heap_.size() + bytes.size() > t.heap_.capacity()) {
      // Grown by hand, so the buffer given up is wiped rather than freed with the text.
      std::string grown;
      grown.reserve(2 * (t.heap_.size() + bytes.size()));
      grown.assign(t.heap_);
      wipe_string(t.heap_);
      t.heap_.swap(grown);
    }
    t.heap_.append(bytes);
    return {};
  }

 private:
  CompactJsonText& text_;
};

CompactJsonText::CompactJsonText(const sql::JsonTree& value) {
  Sink sink(*this);
  (void)sql::write_json(sink, value, sql::JsonLayout::Compact);
}

CompactJsonText::~CompactJsonText() {
  // After a spill size_ still counts the inline bytes, so the copy left there is wiped too.
  crypto::secure_wipe(inline_.data(), size_);
  wipe_string(heap_);
}

}  // namespace keldorn::mem
