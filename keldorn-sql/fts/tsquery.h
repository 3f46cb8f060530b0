// A stored tsquery and its tree. The bytes are the nodes in pre-order, children after
// their parent, left before right, integers little-endian, no header:
//   0 Lexeme: u16 length n, n text bytes, u8 weights, u8 flags (bit 0 prefix)
//   1 And, 2 Or: left, right      3 Not: child      4 Phrase: u16 distance, left, right
// A tree holds at most 4096 nodes and 64 levels, so walks over a decoded or checked
// tree may recurse. The text form reads back through the query parser as the same
// tree: a looser child of a Not or a Phrase, and a Phrase right of a Phrase, are
// bracketed; an And chain reads back grouped from the left.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::uint64_t kMaxTsQueryNodes = 4096;
inline constexpr std::uint32_t kMaxTsQueryDepth = 64;
inline constexpr std::uint16_t kMaxPhraseDistance = 16383;

struct TsQueryNode {
  enum class Kind : std::uint8_t { Lexeme, And, Or, Not, Phrase };
  Kind kind = Kind::Lexeme;
  // Lexeme: any bytes (the decoder does not validate them); weight mask A 8, B 4, C 2,
  // D 1 (0: any weight).
  std::string text;
  std::uint8_t weights = 0;
  bool prefix = false;
  // Phrase only.
  std::uint16_t distance = 0;
  // And, Or, Phrase: both; Not: `left` only.
  std::unique_ptr<TsQueryNode> left;
  std::unique_ptr<TsQueryNode> right;
};

std::unique_ptr<TsQueryNode> make_tsquery_lexeme(std::string text, std::uint8_t weights = 0,
                                                 bool prefix = false);
// And, Or or Phrase over both children; Not takes `left` alone.
std::unique_ptr<TsQueryNode> make_tsquery_operator(TsQueryNode::Kind kind,
                                                   std::unique_ptr<TsQueryNode> left,
                                                   std::unique_ptr<TsQueryNode> right = nullptr,
                                                   std::uint16_t distance = 0);

// "tsquery exceeds the complexity limit (4096 nodes, depth 64)".
SqlError tsquery_complexity_error();

// The limits, walked in pre-order without recursion: the 4097th node, a node deeper
// than 64, a lexeme over 65535 bytes, whichever comes first.
SqlResult<void> check_tsquery_complexity(const TsQueryNode& root);

// The stored bytes of a checked tree. With a flag, read before the first node, every
// 256 nodes and after the last byte.
SqlResult<std::vector<std::uint8_t>> encode_tsquery(const TsQueryNode& root);
SqlResult<std::vector<std::uint8_t>> encode_tsquery_interruptible(const TsQueryNode& root,
                                                                  const buffer::CancelFlag* cancel);

// One subtree at `position` (advanced past it), the node at `depth`, `nodes` counting
// the nodes decoded so far. With a flag, the flag is read before every node whose
// count is a multiple of 256.
SqlResult<std::unique_ptr<TsQueryNode>> decode_tsquery_node(std::span<const std::uint8_t> bytes,
                                                            std::size_t& position,
                                                            std::uint32_t depth,
                                                            std::uint64_t& nodes,
                                                            const buffer::CancelFlag* cancel);

// The whole value: "trailing tsquery bytes" when bytes follow the root.
SqlResult<std::unique_ptr<TsQueryNode>> decode_tsquery(std::span<const std::uint8_t> bytes);
// As decode_tsquery, reading the flag as the node decoder does and once at the end.
SqlResult<std::unique_ptr<TsQueryNode>> decode_tsquery_interruptible(
    std::span<const std::uint8_t> bytes, const buffer::CancelFlag* cancel);

// 'a' & ('b' | !'c') <-> 'd':*A — lexemes as UTF-8 with invalid sequences replaced,
// quotes inside them unescaped.
std::string tsquery_tree_text(const TsQueryNode& node);
// The same text, reading the flag before every 256th node.
SqlResult<std::string> render_tsquery(const TsQueryNode& node, const buffer::CancelFlag* cancel);

// Decoded and rendered; with a flag, read once more after rendering.
SqlResult<std::string> tsquery_to_text(std::span<const std::uint8_t> bytes,
                                       const buffer::CancelFlag* cancel);

// Every node counts one; with a flag, read every 256 nodes.
SqlResult<std::uint64_t> count_tsquery_nodes(const TsQueryNode& node,
                                             const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
