/*
 * Turns JSON into text under a byte limit and replaces a response that does not fit with an error
 * that does. The writer feeds a sink that refuses the write that would pass the limit, so an
 * oversized text is never built in full. The replacements shrink step by step: an error with the
 * id and a hint, a bare error with a null id, then a fixed text.
 */
#include "keldorn-mcp/protocol/capped_serializer.h"

#include <algorithm>

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mcp {

namespace {

class CappedSink final : public sql::JsonSink {
 public:
  CappedSink(std::uint64_t limit, std::size_t room) : limit_(limit) {
    // Reserves the smaller of the two: a limit of 1000000 with room 4096 reserves 4096, and the
    // string can still grow up to the limit.
    if (limit > 0) out_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, room)));
  }

  sql::JsonSinkResult write(std::string_view bytes) override {
    // The stored size never exceeds the limit, so the subtraction cannot wrap, as a sum might.
    // With a limit of 10 and 7 bytes held, 3 more fit, while 4 are refused whole.
    if (bytes.size() > limit_ - out_.size()) {
      return std::unexpected(std::string(FrameLimitExceeded{}.message()));
    }
    out_.append(bytes);
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  std::uint64_t limit_;
  std::string out_;
};

}  // namespace

std::expected<std::string, FrameLimitExceeded> serialize_capped(const sql::JsonTree& value,
                                                                std::uint64_t limit,
                                                                std::size_t room) {
  CappedSink sink(limit, room);
  if (!sql::write_json_compact(sink, value)) return std::unexpected(FrameLimitExceeded{});
  return sink.take();
}

std::string response_frame_bytes(const sql::JsonTree& response, std::uint64_t max_frame_bytes) {
  if (auto text = serialize_capped(response, max_frame_bytes)) return std::move(*text);
  return oversized_response_frame(response, max_frame_bytes);
}

std::string oversized_response_frame(const sql::JsonTree& response, std::uint64_t max_frame_bytes) {
  // Keeps the request's id so that the client can match the error to its call.
  const JsonTree* own_id = response.is_object() ? response.find("id") : nullptr;
  JsonTree data =
      JsonTree::object({{"hint", JsonTree::string("narrow the query or lower its limit")},
                        {"maxFrameBytes", json_unsigned(max_frame_bytes)}});
  JsonTree replacement =
      jsonrpc_error(own_id ? *own_id : JsonTree::null(), rpc_code::kInternalError,
                    "response exceeds stdio frame limit", std::move(data));
  if (auto text = serialize_capped(replacement, max_frame_bytes)) return std::move(*text);
  JsonTree bare = jsonrpc_error(JsonTree::null(), rpc_code::kInternalError,
                                "response exceeds stdio frame limit");
  if (auto text = serialize_capped(bare, max_frame_bytes)) return std::move(*text);
  return std::string(kFrameLimitFallback);
}

}  // namespace keldorn::mcp
