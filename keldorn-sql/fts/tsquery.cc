/*
 * Builds, limits, encodes, decodes and prints query trees. The byte form lists the nodes in prefix
 * order, operator before operands and left before right, so the encoder and the decoder must agree
 * on tags and field order. Encoding checks the tree's limits before it writes; decoding enforces
 * them as it reads. Text is made by decoding the bytes and rendering the tree. The longer
 * traversals count nodes to decide when to read an optional cancel flag.
 */
#include "keldorn-sql/fts/tsquery.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "keldorn-base/utf8.h"
#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

// The counters start at 0 and are tested before they grow, so the flag is also read at the first
// node.
constexpr std::uint64_t kNodesPerPoll = 256;

// Low byte first: 44, 1 gives 300. The caller must have checked that two bytes remain.
std::uint16_t tsquery_load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

using NodeResult = SqlResult<std::unique_ptr<TsQueryNode>>;

// A view, not a copy: it is valid only while `text` lives unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Renders with an optional flag; the counter runs across the whole tree.
class Renderer {
 public:
  explicit Renderer(const buffer::CancelFlag* cancel) : cancel_(cancel) {}

  // Appends the subtree's infix form to `out`. After an interruption `out` holds a partial text,
  // which render_tsquery discards.
  SqlResult<void> node(const TsQueryNode& n, std::string& out) {
    if (cancel_ != nullptr && count_++ % kNodesPerPoll == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    switch (n.kind) {
      case TsQueryNode::Kind::Lexeme:
        lexeme(n, out);
        return {};
      case TsQueryNode::Kind::And:
        // Neither operand needs brackets: an Or brings its own, and nested Ands print flat.
        return binary(n, " & ", false, false, out);
      case TsQueryNode::Kind::Or:
        // An Or is bracketed even at the root, so no parent has to know about it: 'a' & ('b' |
        // 'c').
        out.push_back('(');
        if (auto ok = binary(n, " | ", false, false, out); !ok) return ok;
        out.push_back(')');
        return {};
      case TsQueryNode::Kind::Not:
        out.push_back('!');
        return child(*n.left, n.left->kind == TsQueryNode::Kind::And, out);
      case TsQueryNode::Kind::Phrase:
        // Phrases group to the left, so only a phrase on the right needs brackets: 'a' <-> 'b' <->
        // 'c' is the left-nested tree, 'a' <-> ('b' <-> 'c') the right-nested one.
        return binary(n, n.distance == 1 ? std::string(" <-> ") : fmt::format(" <{}> ", n.distance),
                      loose_below_phrase(*n.left),
                      loose_below_phrase(*n.right) || n.right->kind == TsQueryNode::Kind::Phrase,
                      out);
    }
    return {};
  }

 private:
  static void lexeme(const TsQueryNode& n, std::string& out) {
    out.push_back('\'');
    out += base::decode_utf8_lossy(as_bytes(n.text));
    out.push_back('\'');
    // The colon appears only if something follows it. A prefix lexeme w with weights 12 (8 + 4)
    // prints as 'w':*AB.
    if (n.prefix || n.weights != 0) out.push_back(':');
    if (n.prefix) out.push_back('*');
    static constexpr std::pair<std::uint8_t, char> kLetters[] = {
        {8, 'A'}, {4, 'B'}, {2, 'C'}, {1, 'D'}};
    for (const auto& [bit, letter] : kLetters) {
      if ((n.weights & bit) != 0) out.push_back(letter);
    }
  }

  // A phrase operand is a primary: an And or a Not below it needs brackets (an Or
  // brings its own).
  static bool loose_below_phrase(const TsQueryNode& n) {
    return n.kind == TsQueryNode::Kind::And || n.kind == TsQueryNode::Kind::Not;
  }

  SqlResult<void> child(const TsQueryNode& n, bool bracket, std::string& out) {
    if (bracket) out.push_back('(');
    if (auto ok = node(n, out); !ok) return ok;
    if (bracket) out.push_back(')');
    return {};
  }

  SqlResult<void> binary(const TsQueryNode& n, std::string_view op, bool bracket_left,
                         bool bracket_right, std::string& out) {
    if (auto ok = child(*n.left, bracket_left, out); !ok) return ok;
    out += op;
    return child(*n.right, bracket_right, out);
  }

  const buffer::CancelFlag* cancel_;
  std::uint64_t count_ = 0;
};

// `count` is both the result and the pace of the polling, so the caller starts it at 0. A lexeme
// has no children and a Not has only a left one, hence the null test.
SqlResult<void> count_nodes(const TsQueryNode& n, std::uint64_t& count,
                            const buffer::CancelFlag* cancel) {
  if (cancel != nullptr && count % kNodesPerPoll == 0 && buffer::is_cancelled(cancel)) {
    return std::unexpected(interrupted_error());
  }
  ++count;
  for (const auto* child : {n.left.get(), n.right.get()}) {
    if (child == nullptr) continue;
    if (auto ok = count_nodes(*child, count, cancel); !ok) return ok;
  }
  return {};
}

// Keeps only the low 16 bits. Texts over kMaxLexemeBytes are refused by check_tsquery_complexity
// before any node is written.
void tsquery_put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Writes the node alone; the caller arranges its children. The prefix lexeme "ab" with weights 8
// becomes 0, 2 0, 'a' 'b', 8, 1. The tags must match the switch in decode_tsquery_node.
void append_node(const TsQueryNode& n, std::vector<std::uint8_t>& out) {
  switch (n.kind) {
    case TsQueryNode::Kind::Lexeme:
      out.push_back(0);
      tsquery_put_u16(out, n.text.size());
      out.insert(out.end(), n.text.begin(), n.text.end());
      out.push_back(n.weights);
      out.push_back(n.prefix ? 1 : 0);
      return;
    case TsQueryNode::Kind::And:
      out.push_back(1);
      return;
    case TsQueryNode::Kind::Or:
      out.push_back(2);
      return;
    case TsQueryNode::Kind::Not:
      out.push_back(3);
      return;
    case TsQueryNode::Kind::Phrase:
      out.push_back(4);
      tsquery_put_u16(out, n.distance);
      return;
  }
}

}  // namespace

// The kind is left at the default of TsQueryNode, which therefore has to remain Lexeme.
std::unique_ptr<TsQueryNode> make_tsquery_lexeme(std::string text, std::uint8_t weights,
                                                 bool prefix) {
  auto node = std::make_unique<TsQueryNode>();
  node->text = std::move(text);
  node->weights = weights;
  node->prefix = prefix;
  return node;
}

// Takes over both subtrees. A Not has its operand on the left and a null right; the distance is
// encoded and printed only for a Phrase.
std::unique_ptr<TsQueryNode> make_tsquery_operator(TsQueryNode::Kind kind,
                                                   std::unique_ptr<TsQueryNode> left,
                                                   std::unique_ptr<TsQueryNode> right,
                                                   std::uint16_t distance) {
  auto node = std::make_unique<TsQueryNode>();
  node->kind = kind;
  node->left = std::move(left);
  node->right = std::move(right);
  node->distance = distance;
  return node;
}

SqlError tsquery_complexity_error() {
  return SqlError::invalid_value(
      fmt::format("tsquery exceeds the complexity limit ({} nodes, depth {})", kMaxTsQueryNodes,
                  kMaxTsQueryDepth));
}

// Uses its own stack instead of recursion, so a very deep tree is refused without using up the
// call stack. The root has depth 1, as in the decoder.
SqlResult<void> check_tsquery_complexity(const TsQueryNode& root) {
  std::vector<std::pair<const TsQueryNode*, std::uint32_t>> stack{{&root, 1}};
  std::uint64_t visited = 0;
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    // Counting before comparing lets a tree of exactly kMaxTsQueryNodes nodes pass and refuses the
    // next node.
    if (++visited > kMaxTsQueryNodes || depth > kMaxTsQueryDepth) {
      return std::unexpected(tsquery_complexity_error());
    }
    if (n->kind == TsQueryNode::Kind::Lexeme && n->text.size() > kMaxLexemeBytes) {
      return std::unexpected(lexeme_too_long_error(n->text.size()));
    }
    if (n->right != nullptr) stack.emplace_back(n->right.get(), depth + 1);
    if (n->left != nullptr) stack.emplace_back(n->left.get(), depth + 1);
  }
  return {};
}

SqlResult<std::vector<std::uint8_t>> encode_tsquery(const TsQueryNode& root) {
  return encode_tsquery_interruptible(root, nullptr);
}

SqlResult<std::vector<std::uint8_t>> encode_tsquery_interruptible(
    const TsQueryNode& root, const buffer::CancelFlag* cancel) {
  // Must come first: it ensures that lexeme lengths fit their field and that the decoder's own
  // limits accept the result.
  if (auto ok = check_tsquery_complexity(root); !ok) return std::unexpected(ok.error());
  std::vector<std::uint8_t> out;
  std::vector<const TsQueryNode*> stack{&root};
  std::uint64_t nodes = 0;
  while (!stack.empty()) {
    const TsQueryNode* n = stack.back();
    stack.pop_back();
    if (cancel != nullptr && nodes % kNodesPerPoll == 0 && buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    ++nodes;
    append_node(*n, out);
    // The right child is pushed first so that the whole left subtree is written before it. a & !b
    // comes out as tag 1, lexeme a, tag 3, lexeme b.
    if (n->right != nullptr) stack.push_back(n->right.get());
    if (n->left != nullptr) stack.push_back(n->left.get());
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return out;
}

// Reads one subtree by recursion and leaves `position` just past it. `nodes` is shared by the
// whole tree, so it serves both the size limit and the polling.
NodeResult decode_tsquery_node(std::span<const std::uint8_t> bytes, std::size_t& position,
                               std::uint32_t depth, std::uint64_t& nodes,
                               const buffer::CancelFlag* cancel) {
  // Checked before the node is counted, hence >= for nodes; the limits equal those of
  // check_tsquery_complexity. The depth test also bounds the recursion.
  if (depth > kMaxTsQueryDepth || nodes >= kMaxTsQueryNodes) {
    return std::unexpected(tsquery_complexity_error());
  }
  if (cancel != nullptr && nodes % kNodesPerPoll == 0 && buffer::is_cancelled(cancel)) {
    return std::unexpected(interrupted_error());
  }
  ++nodes;
  if (position >= bytes.size()) return invalid_value_failure("truncated tsquery");
  const std::uint8_t tag = bytes[position++];
  auto remaining = [&] { return bytes.size() - position; };
  auto node = std::make_unique<TsQueryNode>();
  // Nothing in the bytes marks where the left operand ends, so the right one can be read only
  // after the left has advanced `position`.
  auto children = [&](bool two) -> SqlResult<void> {
    auto left = decode_tsquery_node(bytes, position, depth + 1, nodes, cancel);
    if (!left) return std::unexpected(std::move(left.error()));
    node->left = std::move(*left);
    if (!two) return {};
    auto right = decode_tsquery_node(bytes, position, depth + 1, nodes, cancel);
    if (!right) return std::unexpected(std::move(right.error()));
    node->right = std::move(*right);
    return {};
  };
  switch (tag) {
    case 0: {
      if (remaining() < 2) return invalid_value_failure("truncated tsquery lex");
      const std::size_t n = tsquery_load_u16(bytes.data() + position);
      position += 2;
      // The 2 stands for the weights and prefix bytes after the text, so the reads below need no
      // checks of their own.
      if (remaining() < n + 2) return invalid_value_failure("truncated tsquery lex body");
      node->kind = TsQueryNode::Kind::Lexeme;
      node->text.assign(reinterpret_cast<const char*>(bytes.data() + position), n);
      position += n;
      node->weights = bytes[position++];
      // Only the lowest bit counts; encoding the node again writes 0 or 1.
      node->prefix = (bytes[position++] & 1) != 0;
      return node;
    }
    case 1:
    case 2:
      node->kind = tag == 1 ? TsQueryNode::Kind::And : TsQueryNode::Kind::Or;
      if (auto ok = children(true); !ok) return std::unexpected(std::move(ok.error()));
      return node;
    case 3:
      node->kind = TsQueryNode::Kind::Not;
      if (auto ok = children(false); !ok) return std::unexpected(std::move(ok.error()));
      return node;
    case 4:
      if (remaining() < 2) return invalid_value_failure("truncated phrase distance");
      node->kind = TsQueryNode::Kind::Phrase;
      node->distance = tsquery_load_u16(bytes.data() + position);
      position += 2;
      if (auto ok = children(true); !ok) return std::unexpected(std::move(ok.error()));
      return node;
    default:
      return invalid_value_failure(fmt::format("unknown tsquery tag: {}", tag));
  }
}

NodeResult decode_tsquery(std::span<const std::uint8_t> bytes) {
  return decode_tsquery_interruptible(bytes, nullptr);
}

NodeResult decode_tsquery_interruptible(std::span<const std::uint8_t> bytes,
                                        const buffer::CancelFlag* cancel) {
  std::size_t position = 0;
  std::uint64_t nodes = 0;
  // Empty input has no root tag and fails as truncated.
  auto root = decode_tsquery_node(bytes, position, 1, nodes, cancel);
  if (!root) return root;
  // One root must use up the whole input, so a second lexeme after a complete one is refused.
  if (position != bytes.size()) return invalid_value_failure("trailing tsquery bytes");
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return root;
}

std::string tsquery_tree_text(const TsQueryNode& node) {
  std::string out;
  // Without a flag rendering cannot fail.
  (void)Renderer(nullptr).node(node, out);
  return out;
}

SqlResult<std::string> render_tsquery(const TsQueryNode& node, const buffer::CancelFlag* cancel) {
  std::string out;
  if (auto ok = Renderer(cancel).node(node, out); !ok) return std::unexpected(ok.error());
  return out;
}

SqlResult<std::string> tsquery_to_text(std::span<const std::uint8_t> bytes,
                                       const buffer::CancelFlag* cancel) {
  auto tree = decode_tsquery_interruptible(bytes, cancel);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto text = render_tsquery(**tree, cancel);
  if (!text) return text;
  // Catches a flag set after the renderer's last read, so a finished text is still withheld.
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return text;
}

SqlResult<std::uint64_t> count_tsquery_nodes(const TsQueryNode& node,
                                             const buffer::CancelFlag* cancel) {
  std::uint64_t count = 0;
  if (auto ok = count_nodes(node, count, cancel); !ok) return std::unexpected(ok.error());
  return count;
}

}  // namespace keldorn::sql
