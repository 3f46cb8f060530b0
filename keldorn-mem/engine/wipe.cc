#include "keldorn-mem/engine/wipe.h"

#include "keldorn-crypto/secure_memory.h"

namespace keldorn::mem {

void wipe_string(std::string& text) {
  // The bytes past the size up to the capacity belong to the string's own buffer and
  // may hold an earlier, longer content.
  crypto::secure_wipe(text.data(), text.capacity());
  text.clear();
}

void wipe_bytes(std::vector<std::uint8_t>& bytes) {
  crypto::secure_wipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

void wipe_json(sql::JsonTree& value) {
  std::vector<sql::JsonTree*> stack{&value};
  while (!stack.empty()) {
    sql::JsonTree* node = stack.back();
    stack.pop_back();
    switch (node->kind()) {
      case sql::JsonKind::String:
        wipe_string(node->as_string());
        break;
      case sql::JsonKind::Number:
        // The tree hands its number text out read-only; the text itself is the
        // node's own, so it is overwritten in place.
        wipe_string(const_cast<std::string&>(node->number_text()));
        break;
      case sql::JsonKind::Array:
        for (auto& element : node->as_array()) stack.push_back(&element);
        break;
      case sql::JsonKind::Object:
        for (const auto& member : node->members()) {
          auto& owned = const_cast<sql::JsonMember&>(member);
          wipe_string(owned.key);
          stack.push_back(&owned.value);
        }
        break;
      case sql::JsonKind::Null:
      case sql::JsonKind::Bool:
        break;
    }
  }
  value = sql::JsonTree::null();
}

}  // namespace keldorn::mem
