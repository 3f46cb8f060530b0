#include "keldorn-mem/records/wipe.h"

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

namespace {

// Wipes the text of a node without children; false for an array or object.
bool wipe_leaf(sql::JsonTree& node) {
  switch (node.kind()) {
    case sql::JsonKind::String:
      wipe_string(node.as_string());
      return true;
    case sql::JsonKind::Number:
      // The tree hands its number text out read-only; the text itself is the node's
      // own, so it is overwritten in place.
      wipe_string(const_cast<std::string&>(node.number_text()));
      return true;
    case sql::JsonKind::Array:
    case sql::JsonKind::Object:
      return false;
    case sql::JsonKind::Null:
    case sql::JsonKind::Bool:
      return true;
  }
  return true;
}

}  // namespace

void wipe_json(sql::JsonTree& value) {
  // A null tree holds no text; a moved-from payload is one, and every candidate and hit
  // wipes its payload on each move and release.
  if (value.kind() == sql::JsonKind::Null) return;
  // The containers still to wipe: leaves are wiped where they are met, so only a tree
  // with a container inside a container makes the list allocate.
  std::vector<sql::JsonTree*> stack;
  sql::JsonTree* node = &value;
  while (node != nullptr) {
    if (node->kind() == sql::JsonKind::Array) {
      for (auto& element : node->as_array()) {
        if (!wipe_leaf(element)) stack.push_back(&element);
      }
    } else if (node->kind() == sql::JsonKind::Object) {
      for (const auto& member : node->members()) {
        auto& owned = const_cast<sql::JsonMember&>(member);
        wipe_string(owned.key);
        if (!wipe_leaf(owned.value)) stack.push_back(&owned.value);
      }
    } else {
      wipe_leaf(*node);
    }
    node = nullptr;
    if (!stack.empty()) {
      node = stack.back();
      stack.pop_back();
    }
  }
  value = sql::JsonTree::null();
}

}  // namespace keldorn::mem
