#include "keldorn-mcp/server/memory/atom_size_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "keldorn-mcp/server/tool/engine_tool_error.h"
#include "keldorn-mcp/server/tool/tool_checks.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/read_limits/read_limits.h"
#include "keldorn-mem/sealed/seal_overhead.h"
#include "keldorn-mem/writes/idempotency_digest_width.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::mcp {

namespace {

// A text key part beside its escaped bytes: the tag and the terminator.
constexpr std::uint64_t kTextKeyFrame = 2;
// The widest parts beside the kind in the keys it goes into.
constexpr std::uint64_t kIndexKeyRest = 2 * sql::kMaxIntegerKeyBytes;
constexpr std::uint64_t kBindingKeyRest =
    sql::kMaxIntegerKeyBytes + mem::kIdempotencyDigestHexSize + kTextKeyFrame;
constexpr std::uint64_t kMaxKindBytes =
    txn::kMaxKeySize - kTextKeyFrame - std::max(kIndexKeyRest, kBindingKeyRest);

// Everything in an atom's row beside its kind, text, payload and embedding, at its
// widest on either kind of region: the row's header and null bitmap; for each of its
// twelve stored columns a cell tag, a length word and the widest fixed value; the
// vector's element count; and the seal's nonce and tag with the sealed blob's width and
// two length fields.
constexpr std::uint64_t kAtomRowColumns = 12;
constexpr std::uint64_t kRowAround =
    sizeof(std::uint16_t) + (kAtomRowColumns + 7) / 8 +
    kAtomRowColumns * (1 + sizeof(std::uint32_t) + sizeof(std::uint64_t)) + sizeof(std::uint16_t) +
    mem::kSealOverhead + sizeof(std::uint16_t) + 2 * sizeof(std::uint32_t);
// An edge's row beside its evidence: header, null bitmap, and the weight's and the
// evidence's cells.
constexpr std::uint64_t kEdgeRowColumns = 2;
constexpr std::uint64_t kEdgeRowAround =
    sizeof(std::uint16_t) + (kEdgeRowColumns + 7) / 8 +
    kEdgeRowColumns * (1 + sizeof(std::uint32_t) + sizeof(std::uint64_t));
constexpr std::uint64_t kMaxEmbeddingBytes =
    sizeof(float) * std::numeric_limits<std::uint16_t>::max();

// Counts the compact text the writer produces and stops it once past `cap`.
class CountingSink final : public sql::JsonSink {
 public:
  explicit CountingSink(std::uint64_t cap) : cap_(cap) {}
  sql::JsonSinkResult write(std::string_view bytes) override {
    count_ += bytes.size();
    if (count_ > cap_) return std::unexpected(std::string("past the cap"));
    return {};
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t cap_;
  std::uint64_t count_ = 0;
};

// What a read's response holds beside one atom's kind, text and payload, at its widest:
// the JSON-RPC envelope with an id of 256 bytes, the text block and a resource link,
// the result's own members (a recall hit's relevance, distance and attestation
// included) and the atom's other members, each of them in both copies of the result.
constexpr std::uint64_t kResponseAround = 2048;
// At most what a byte of a text or a payload costs in a response: "\u00xx" in the
// structured content and "\\u00xx" in the text block. Below this the measure is skipped.
constexpr std::uint64_t kMostPerByte = 18;
constexpr std::uint64_t kPerString = 6;

// The bytes a value takes in a read's response, which holds it twice: as JSON in the
// structured content, and as that JSON's text, escaped once more, in the text block.
class ResponseCost final : public sql::JsonSink {
 public:
  sql::JsonSinkResult write(std::string_view bytes) override {
    CountingSink escaped(std::numeric_limits<std::uint64_t>::max());
    (void)sql::escape_json_string(escaped, bytes);
    // The escaped copy without the quotes that escape_json_string puts around it.
    cost_ += bytes.size() + escaped.count() - 2;
    return {};
  }
  std::uint64_t cost() const { return cost_; }

 private:
  std::uint64_t cost_ = 0;
};

std::uint64_t response_cost(std::string_view text) {
  ResponseCost cost;
  (void)sql::escape_json_string(cost, text);
  return cost.cost();
}

std::uint64_t response_cost(const JsonTree& value) {
  ResponseCost cost;
  (void)sql::write_json_compact(cost, value);
  return cost.cost();
}

// The frame a request's response must fit: twice its result's per-item bound.
std::uint64_t frame_limit() {
  std::uint64_t frame = mem::kDefaultFrameLimit;
  if (auto budget = mem::current_read_budget(mem::ReadBudgetKind::Response)) {
    frame = std::min(frame, 2 * budget->per_item_limit());
  }
  return frame;
}

ToolError too_large_for_frame(std::string_view field, std::string_view beside, std::uint64_t room,
                              std::uint64_t frame) {
  return invalid_arguments(fmt::format(
      "{} must take at most {} bytes{} in a read's response, which writes it twice (as JSON and "
      "as that JSON's escaped text), to fit the frame limit of {} bytes",
      field, room, beside, frame));
}

// The larger of the payload's read charge and its compact text; past `cap` it may stop.
std::uint64_t payload_bytes(const JsonTree& payload, std::uint64_t cap) {
  std::uint64_t charged = mem::estimate_json_bytes(payload, cap);
  if (charged > cap) return cap + 1;
  CountingSink text(cap);
  (void)sql::write_json_compact(text, payload);
  return std::max(charged, text.count());
}

// The per-item figure of the budgets a request reads under.
std::uint64_t item_limit() {
  mem::RequestBudgets defaults = mem::request_budgets(mem::kDefaultFrameLimit);
  std::uint64_t limit = std::min(defaults.engine_per_item, defaults.response_per_item);
  for (mem::ReadBudgetKind kind : {mem::ReadBudgetKind::Engine, mem::ReadBudgetKind::Response}) {
    if (auto budget = mem::current_read_budget(kind)) {
      limit = std::min(limit, budget->per_item_limit());
    }
  }
  return limit;
}

std::uint64_t room_beside(std::uint64_t limit, std::uint64_t others) {
  return limit > others ? limit - others : 0;
}

ToolError too_large(std::string_view field, std::string_view beside, std::uint64_t room,
                    std::uint64_t limit) {
  return invalid_arguments(
      fmt::format("{} must be at most {} bytes {}, to stay within the per-item read limit of {} "
                  "bytes",
                  field, room, beside, limit));
}

}  // namespace

std::expected<void, ToolError> check_kind_size(std::string_view kind) {
  std::uint64_t key_bytes = kind.size();
  if (key_bytes > kMaxKindBytes / 2) key_bytes += std::ranges::count(kind, '\0');
  if (key_bytes > kMaxKindBytes) {
    return std::unexpected(
        invalid_arguments(fmt::format("kind must be at most {} bytes", kMaxKindBytes)));
  }
  return {};
}

std::expected<void, ToolError> check_evidence_size(const JsonTree& evidence) {
  // Stored as JSONB, which never takes more than the read's charge for the same value.
  std::uint64_t limit = item_limit();
  if (mem::estimate_json_bytes(evidence, limit) + kEdgeRowAround > limit) {
    return std::unexpected(
        too_large("evidence", "as stored", room_beside(limit, kEdgeRowAround), limit));
  }
  const std::uint64_t frame = frame_limit();
  if (response_cost(evidence) + kResponseAround <= frame) return {};
  return std::unexpected(
      too_large_for_frame("evidence", "", room_beside(frame, kResponseAround), frame));
}

AtomRoom::AtomRoom(const ToolContext& context)
    : context_(context), limit_(item_limit()), frame_(frame_limit()) {}

std::expected<void, ToolError> AtomRoom::check_response(std::string_view kind,
                                                        std::string_view text,
                                                        const JsonTree& payload,
                                                        std::uint64_t payload_size, Blame blame) {
  const std::uint64_t most =
      kMostPerByte * (kind.size() + text.size() + payload_size) + 3 * kPerString;
  if (kind.size() + text.size() + payload_size <= frame_ / kMostPerByte &&
      most + kResponseAround <= frame_) {
    return {};
  }
  const std::uint64_t k = response_cost(kind), t = response_cost(text), p = response_cost(payload);
  if (k + t + p + kResponseAround <= frame_) return {};
  const std::uint64_t around = kResponseAround + k;
  if (blame == Blame::Larger && t >= p) {
    return std::unexpected(too_large_for_frame("text", " with this kind and payload",
                                               room_beside(frame_, around + p), frame_));
  }
  return std::unexpected(too_large_for_frame(
      "payload",
      blame == Blame::Larger ? " with this text and kind" : " with the atom's text and kind",
      room_beside(frame_, around + t), frame_));
}

std::expected<std::uint64_t, ToolError> AtomRoom::around(std::uint64_t contents) {
  if (contents <= limit_ && limit_ - contents >= kRowAround + kMaxEmbeddingBytes) {
    return kRowAround + kMaxEmbeddingBytes;
  }
  if (!embedding_bytes_) {
    if (!context_.engine) return std::unexpected(no_engine());
    auto region = mem::lookup_region(*context_.engine, mem::fold_region_name(context_.region));
    if (!region) return std::unexpected(engine_tool_error(std::move(region.error())));
    embedding_bytes_ = sizeof(float) * std::uint64_t{region->dim};
  }
  return kRowAround + *embedding_bytes_;
}

std::expected<void, ToolError> AtomRoom::check_new_atom(const AtomInput& atom) {
  const JsonTree null = JsonTree::null();
  std::uint64_t payload = payload_bytes(atom.payload ? *atom.payload : null, limit_);
  std::uint64_t kind = atom.kind.size(), text = atom.text.size();
  auto row = around(kind + text + payload);
  if (!row) return std::unexpected(std::move(row.error()));
  if (kind + text + payload + *row <= limit_) {
    return check_response(atom.kind, atom.text, atom.payload ? *atom.payload : null, payload,
                          Blame::Larger);
  }
  if (text >= payload) {
    return std::unexpected(too_large("text", "with this kind and payload",
                                     room_beside(limit_, kind + payload + *row), limit_));
  }
  return std::unexpected(too_large("payload", "as stored with this text and kind",
                                   room_beside(limit_, kind + text + *row), limit_));
}

std::expected<void, ToolError> AtomRoom::check_new_payload(const mem::RecallHit& stored,
                                                           const JsonTree& payload) {
  std::uint64_t beside = stored.kind.size() + stored.text.size();
  std::uint64_t bytes = payload_bytes(payload, limit_);
  auto row = around(beside + bytes);
  if (!row) return std::unexpected(std::move(row.error()));
  if (beside + bytes + *row <= limit_) {
    return check_response(stored.kind, stored.text, payload, bytes, Blame::Payload);
  }
  return std::unexpected(too_large("payload", "as stored with the atom's text and kind",
                                   room_beside(limit_, beside + *row), limit_));
}

}  // namespace keldorn::mcp
