/*
 * Turns a reader's stream of events into a JsonTree by way of a flat tape. Events inside a
 * container fill tape nodes while `open` holds the path of containers not yet closed; closing the
 * outermost one runs build(), which fills root_ with an explicit work stack instead of recursion.
 * A scalar that is the whole document skips the tape and goes straight to root_. The steps rely on
 * properly nested events, with a key before each object value.
 */
#include "keldorn-sql/json/json_tree_builder.h"

#include <algorithm>
#include <limits>

namespace keldorn::sql {
namespace {

// Scratch larger than this is not kept for the next document, so one huge document
// does not hold its peak memory on the thread for good.
constexpr std::size_t kKeptScratchBytes = std::size_t{4} << 20;

// The last index is then at most 4294967294 and `end`, one past it, at most 4294967295, so both
// fit in 32 bits.
constexpr std::size_t kMaxTapeNodes = std::numeric_limits<std::uint32_t>::max();

thread_local JsonTreeBuilder::Scratch spare_scratch;

// Each buffer is judged alone, by its capacity in bytes: for 4-byte indices the limit is 1048576
// entries. Within the limit the larger buffer becomes the spare. Clearing first means the next
// builder swaps in an empty one.
template <typename C>
void keep_if_small(C& mine, C& spare) {
  mine.clear();
  if (mine.capacity() * sizeof(typename C::value_type) <= kKeptScratchBytes &&
      mine.capacity() > spare.capacity()) {
    mine.swap(spare);
  }
}

}  // namespace

// A builder on a thread that is already building (a handler nesting a second parse)
// finds the spare empty and simply starts with fresh scratch.
JsonTreeBuilder::JsonTreeBuilder() {
  s_.tape.swap(spare_scratch.tape);
  s_.bytes.swap(spare_scratch.bytes);
  s_.open.swap(spare_scratch.open);
  s_.order.swap(spare_scratch.order);
  s_.work.swap(spare_scratch.work);
}

JsonTreeBuilder::~JsonTreeBuilder() {
  keep_if_small(s_.tape, spare_scratch.tape);
  keep_if_small(s_.bytes, spare_scratch.bytes);
  keep_if_small(s_.open, spare_scratch.open);
  keep_if_small(s_.order, spare_scratch.order);
  keep_if_small(s_.work, spare_scratch.work);
}

std::expected<JsonTreeBuilder::Scratch::Node*, std::string> JsonTreeBuilder::next_node() {
  Scratch::Node& parent = s_.tape[s_.open.back()];
  // In an object, key() has already added and counted the node, so the value fills it; in an array
  // the value adds its own.
  if (parent.kind == JsonKind::Object) return &s_.tape.back();
  if (s_.tape.size() >= kMaxTapeNodes) return std::unexpected("document has too many values");
  // Counted before emplace_back, which may move the tape and leave `parent` dangling.
  ++parent.children;
  return &s_.tape.emplace_back();
}

JsonEventResult JsonTreeBuilder::scalar(JsonKind kind, std::string_view text) {
  if (s_.open.empty()) {
    switch (kind) {
      case JsonKind::Bool:
        root_ = JsonTree::boolean(!text.empty());
        break;
      case JsonKind::Number:
        root_ = JsonTree::number(std::string(text));
        break;
      case JsonKind::String:
        root_ = JsonTree::string(std::string(text));
        break;
      default:
        root_ = JsonTree::null();
    }
    return {};
  }
  auto n = next_node();
  if (!n) return std::unexpected(std::move(n.error()));
  Scratch::Node& node = **n;
  node.kind = kind;
  // An offset and not a pointer, because `bytes` may move as it grows.
  node.text_at = s_.bytes.size();
  node.text_size = text.size();
  // A Bool's truth lives in text_size alone (1 or 0), so its flag character takes no room in the
  // arena.
  if (kind != JsonKind::Bool) s_.bytes.append(text);
  // This node is the last on the tape and its own whole subtree: at index 4 its end is 5.
  node.end = static_cast<std::uint32_t>(s_.tape.size());
  return {};
}

JsonEventResult JsonTreeBuilder::null_value() {
  return scalar(JsonKind::Null, {});
}

JsonEventResult JsonTreeBuilder::bool_value(bool value) {
  return scalar(JsonKind::Bool, value ? "t" : "");
}

JsonEventResult JsonTreeBuilder::number_value(std::string_view text) {
  return scalar(JsonKind::Number, text);
}

JsonEventResult JsonTreeBuilder::string_value(std::string_view text) {
  return scalar(JsonKind::String, text);
}

JsonEventResult JsonTreeBuilder::begin(JsonKind kind) {
  if (s_.open.empty()) {
    s_.tape.clear();
    s_.bytes.clear();
    s_.tape.emplace_back();
  } else if (auto n = next_node(); !n) {
    return std::unexpected(std::move(n.error()));
  }
  s_.tape.back().kind = kind;
  s_.open.push_back(static_cast<std::uint32_t>(s_.tape.size() - 1));
  return {};
}

JsonEventResult JsonTreeBuilder::end() {
  // All nodes added since the opening belong to this subtree, so the tape size is where the next
  // sibling will start. An empty container at index 2 gets end 3.
  s_.tape[s_.open.back()].end = static_cast<std::uint32_t>(s_.tape.size());
  s_.open.pop_back();
  if (s_.open.empty()) build();
  return {};
}

JsonEventResult JsonTreeBuilder::begin_array() {
  return begin(JsonKind::Array);
}

JsonEventResult JsonTreeBuilder::end_array() {
  return end();
}

JsonEventResult JsonTreeBuilder::begin_object() {
  return begin(JsonKind::Object);
}

JsonEventResult JsonTreeBuilder::end_object() {
  return end();
}

JsonEventResult JsonTreeBuilder::key(std::string_view text) {
  if (s_.tape.size() >= kMaxTapeNodes) return std::unexpected("document has too many values");
  // Counted here and not in next_node(), so repeated keys each count until build() drops the
  // earlier ones.
  ++s_.tape[s_.open.back()].children;
  Scratch::Node& n = s_.tape.emplace_back();
  n.key_at = s_.bytes.size();
  n.key_size = text.size();
  s_.bytes.append(text);
  return {};
}

void JsonTreeBuilder::build() {
  const auto& tape = s_.tape;
  auto& work = s_.work;
  work.clear();
  Scratch::Fill next{0, &root_};
  for (;;) {
    const Scratch::Node& n = tape[next.node];
    switch (n.kind) {
      case JsonKind::Null:
        *next.into = JsonTree::null();
        break;
      case JsonKind::Bool:
        *next.into = JsonTree::boolean(n.text_size != 0);
        break;
      case JsonKind::Number:
        *next.into = JsonTree::number(text_of(n));
        break;
      case JsonKind::String:
        *next.into = JsonTree::string(text_of(n));
        break;
      case JsonKind::Array: {
        // Sized once, because the work list holds addresses of these elements and they must not
        // move. Moving the vector below hands over its buffer, which keeps the addresses good.
        JsonTree::Array elements(n.children);
        // Each child starts where the previous one's subtree ends. For [1,[2,3],4] the children
        // are at 1, 2 and 5, since the inner array at 2 ends at 5.
        std::uint32_t child = next.node + 1;
        std::size_t first = work.size();
        for (auto& e : elements) {
          work.push_back({child, &e});
          child = tape[child].end;
        }
        // Children are taken in document order, so storage is reserved in that order.
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
        *next.into = JsonTree::array(std::move(elements));
        break;
      }
      case JsonKind::Object: {
        auto& order = s_.order;
        order.clear();
        for (std::uint32_t child = next.node + 1, i = 0; i < n.children; ++i) {
          order.push_back(child);
          child = tape[child].end;
        }
        // Equal keys stay in document order (tape indices grow with it), so the last
        // of a run is the later one.
        auto by_key = [this, &tape](std::uint32_t a, std::uint32_t b) {
          int c = key_of(tape[a]).compare(key_of(tape[b]));
          return c < 0 || (c == 0 && a < b);
        };
        if (!std::is_sorted(order.begin(), order.end(), by_key)) {
          std::sort(order.begin(), order.end(), by_key);
        }
        // Compacts in place: `kept` never passes i, so no index is overwritten before it is read.
        // For {"b":1,"a":2,"b":3} the order 1, 2, 3 sorts to 2, 1, 3; index 1 is skipped because 3
        // has the same key, which leaves 2, 3.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
          if (i + 1 < order.size() && key_of(tape[order[i]]) == key_of(tape[order[i + 1]])) {
            continue;
          }
          order[kept++] = order[i];
        }
        JsonTree::Object members(kept);
        std::size_t first = work.size();
        for (std::size_t i = 0; i < kept; ++i) {
          members[i].key.assign(key_of(tape[order[i]]));
          work.push_back({order[i], &members[i].value});
        }
        // The work list is popped from the back, so the reversal makes the first key's value the
        // next one built.
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
        *next.into = JsonTree::sorted_object(std::move(members));
        break;
      }
    }
    if (work.empty()) break;
    next = work.back();
    work.pop_back();
  }
}

std::expected<JsonTree, JsonReadError> read_json_tree(std::string_view text,
                                                      const JsonReaderOptions& options,
                                                      const buffer::CancelFlag* flag) {
  JsonTreeBuilder builder;
  if (auto r = read_json_events(text, builder, options, flag); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return builder.take();
}

}  // namespace keldorn::sql
