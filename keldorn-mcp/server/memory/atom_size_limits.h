// What an atom may hold and still be stored and read back whole, checked before anything
// is written. Its kind is a part of index keys: the region's (region id, kind) index,
// whose entries end in the atom id, and the idempotency binding's primary key, which
// ends in the key's digest; one bound for both keeps a kind that one writing tool takes
// good for the other. Its kind, text and payload come back from every read as one item,
// and they lie in one stored row beside the embedding, which the storage charges whole
// when it reads it: the row must stay within the request's per-item read limit. The
// payload counts the larger of its two measures: the size a read charges for it and its
// compact JSON text, which an encrypted region seals (a text full of escapes is longer).
// An edge's evidence is read back the same way: charged as a JSON value, in a row of its
// own beside the edge's weight. A read's response holds each of these twice, as JSON in
// its structured content and as that JSON's escaped text in its text block, and must fit
// the frame: the escapes of a text full of quotes or control bytes make that the tighter
// bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-mcp/server/memory/atom_input.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-mem/records/protected_hit.h"

namespace keldorn::mcp {

// "kind must be at most {} bytes", a NUL counting twice as the key encoding escapes it.
std::expected<void, ToolError> check_kind_size(std::string_view kind);

// "evidence must be at most {} bytes as stored, ...", or "evidence must take at most {}
// bytes in a read's response, ..." when its escapes are what does not fit.
std::expected<void, ToolError> check_evidence_size(const JsonTree& evidence);

// The room of the atoms of one call. The configured region's embedding width is looked
// up once, and only for an atom that does not fit beside the widest embedding.
class AtomRoom {
 public:
  explicit AtomRoom(const ToolContext& context);

  // "text must be at most {} bytes with this kind and payload, ...", or the same of the
  // payload as stored when it is the larger of the two; then "text must take at most {}
  // bytes with this kind and payload in a read's response, ..." or the same of the payload.
  std::expected<void, ToolError> check_new_atom(const AtomInput& atom);

  // A new payload beside a stored atom's kind and text: "payload must be at most {}
  // bytes as stored with the atom's text and kind, ...".
  std::expected<void, ToolError> check_new_payload(const mem::RecallHit& stored,
                                                   const JsonTree& payload);

 private:
  enum class Blame { Larger, Payload };
  // The kind, text and payload in a read's response, beside its other members; refused
  // naming the larger of text and payload, or always the payload. `payload_size` is at
  // least the payload's compact text.
  std::expected<void, ToolError> check_response(std::string_view kind, std::string_view text,
                                                const JsonTree& payload, std::uint64_t payload_size,
                                                Blame blame);
  // What the row takes beside `contents` bytes of kind, text and payload.
  std::expected<std::uint64_t, ToolError> around(std::uint64_t contents);

  const ToolContext& context_;
  std::uint64_t limit_;
  std::uint64_t frame_;
  std::optional<std::uint64_t> embedding_bytes_;
};

}  // namespace keldorn::mcp
