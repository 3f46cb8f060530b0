// Builds a JsonTree from the reader's events in two steps. While reading, every value
// goes onto a flat tape in document order (its kind, where its key and text lie in one
// byte arena, and for a container the count of its children and the end of its
// subtree). When the root closes, the tree is built from the tape top down, each
// container's storage reserved at its exact size before its children's, so a
// document's nodes lie in memory in the order every walk visits them and no container
// grows by doubling. Object members are sorted once, the later of two equal keys
// winning. The tape is reused from one document to the next on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_event_reader.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::sql {

class JsonTreeBuilder final : public JsonEventHandler {
 public:
  JsonTreeBuilder();
  ~JsonTreeBuilder() override;
  JsonTreeBuilder(const JsonTreeBuilder&) = delete;
  JsonTreeBuilder& operator=(const JsonTreeBuilder&) = delete;

  JsonEventResult null_value() override;
  JsonEventResult bool_value(bool value) override;
  JsonEventResult number_value(std::string_view text) override;
  JsonEventResult string_value(std::string_view text) override;
  JsonEventResult begin_array() override;
  JsonEventResult end_array() override;
  JsonEventResult begin_object() override;
  JsonEventResult key(std::string_view text) override;
  JsonEventResult end_object() override;

  // The finished root; valid once the reader has succeeded.
  JsonTree take() { return std::move(root_); }

  // What one thread keeps between documents.
  struct Scratch {
    struct Node {
      std::size_t key_at = 0;
      std::size_t key_size = 0;
      // A string's or number's bytes; for a Bool, text_size is 1 for true.
      std::size_t text_at = 0;
      std::size_t text_size = 0;
      std::uint32_t children = 0;
      std::uint32_t end = 0;  // the tape index just past this node's subtree
      JsonKind kind = JsonKind::Null;
    };
    struct Fill {
      std::uint32_t node;
      JsonTree* into;
    };
    std::vector<Node> tape;
    std::string bytes;                 // keys and texts, back to back
    std::vector<std::uint32_t> open;   // tape indices of the open containers
    std::vector<std::uint32_t> order;  // one object's members while they are sorted
    std::vector<Fill> work;            // trees still to be built from the tape
  };

 private:
  // The tape node the next value fills: the one its key made, or a new one. Fails
  // once the tape would outgrow its 32-bit indices.
  std::expected<Scratch::Node*, std::string> next_node();
  JsonEventResult scalar(JsonKind kind, std::string_view text);
  JsonEventResult begin(JsonKind kind);
  JsonEventResult end();
  std::string_view key_of(const Scratch::Node& n) const {
    return std::string_view(s_.bytes).substr(n.key_at, n.key_size);
  }
  std::string text_of(const Scratch::Node& n) const {
    return s_.bytes.substr(n.text_at, n.text_size);
  }
  void build();

  Scratch s_;
  JsonTree root_;
};

// Reads one JSON text into a tree (the reader's rules and messages, no SQL wrapping).
std::expected<JsonTree, JsonReadError> read_json_tree(std::string_view text,
                                                      const JsonReaderOptions& options = {},
                                                      const buffer::CancelFlag* flag = nullptr);

}  // namespace keldorn::sql
