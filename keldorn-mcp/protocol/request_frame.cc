#include "keldorn-mcp/protocol/request_frame.h"

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::mcp {

namespace {

// Hands the events to a tree builder, but those of the object under the root's
// "params" and its "arguments" to a tape. The "arguments" key is held back until its
// value starts: an object goes to the tape and the key never reaches the tree.
class RequestFrameHandler final : public sql::JsonEventHandler {
 public:
  sql::JsonEventResult null_value() override {
    if (taping()) return recorder_.null_value();
    return value_then([&] { return builder_.null_value(); });
  }
  sql::JsonEventResult bool_value(bool value) override {
    if (taping()) return recorder_.bool_value(value);
    return value_then([&] { return builder_.bool_value(value); });
  }
  sql::JsonEventResult number_value(std::string_view text) override {
    if (taping()) return recorder_.number_value(text);
    return value_then([&] { return builder_.number_value(text); });
  }
  sql::JsonEventResult string_value(std::string_view text) override {
    if (taping()) return recorder_.string_value(text);
    return value_then([&] { return builder_.string_value(text); });
  }

  sql::JsonEventResult begin_array() override {
    ++depth_;
    if (taping()) return recorder_.begin_array();
    return value_then([&] { return builder_.begin_array(); });
  }
  sql::JsonEventResult end_array() override {
    --depth_;
    if (taping()) return recorder_.end_array();
    return builder_.end_array();
  }

  sql::JsonEventResult begin_object() override {
    ++depth_;
    if (taping()) return recorder_.begin_object();
    if (held_arguments_) {
      held_arguments_ = false;
      tape_.clear();
      tape_depth_ = depth_;
      return recorder_.begin_object();
    }
    if (depth_ == 1) root_object_ = true;
    if (depth_ == 2 && root_object_ && next_is_params_) in_params_ = true;
    return builder_.begin_object();
  }
  sql::JsonEventResult end_object() override {
    if (taping()) {
      if (depth_-- == tape_depth_) {
        tape_depth_ = 0;
        taped_ = true;
      }
      return recorder_.end_object();
    }
    if (depth_-- == 2) in_params_ = false;
    return builder_.end_object();
  }

  sql::JsonEventResult key(std::string_view text) override {
    if (taping()) return recorder_.key(text);
    if (depth_ == 1) {
      next_is_params_ = text == "params";
      if (next_is_params_ && ++params_keys_ > 1) repeated_ = true;
    }
    if (depth_ == 2 && in_params_ && text == "arguments") {
      if (++arguments_keys_ > 1) repeated_ = true;
      held_arguments_ = true;
      return {};
    }
    return builder_.key(text);
  }

  // Whether the line must be read again as one tree.
  bool repeated() const { return repeated_; }
  RequestFrame take() {
    RequestFrame frame{builder_.take(), std::nullopt};
    if (taped_) frame.arguments = std::move(tape_);
    return frame;
  }

 private:
  bool taping() const { return tape_depth_ != 0; }

  // A held "arguments" key whose value is not an object goes to the tree before it.
  template <typename Step>
  sql::JsonEventResult value_then(Step step) {
    if (held_arguments_) {
      held_arguments_ = false;
      if (auto put = builder_.key("arguments"); !put) return put;
    }
    return step();
  }

  sql::JsonTreeBuilder builder_;
  JsonTape tape_;
  JsonTapeRecorder recorder_{tape_};
  std::size_t depth_ = 0;
  std::size_t tape_depth_ = 0;
  bool root_object_ = false;
  bool next_is_params_ = false;
  bool in_params_ = false;
  bool held_arguments_ = false;
  bool taped_ = false;
  bool repeated_ = false;
  int params_keys_ = 0;
  int arguments_keys_ = 0;
};

}  // namespace

std::expected<RequestFrame, sql::JsonReadError> read_request_frame(
    std::string_view text, const sql::JsonReaderOptions& options) {
  {
    RequestFrameHandler handler;
    if (auto read = sql::read_json_events(text, handler, options); !read) {
      return std::unexpected(std::move(read.error()));
    }
    if (!handler.repeated()) {
      RequestFrame frame = handler.take();
      if (!frame.arguments || string_member_is(frame.message, "method", "tools/call")) return frame;
      // Only a tool reads its arguments from the tape; any other method sees the tree.
      auto arguments = frame.arguments->tree();
      sql::JsonTree* params = frame.message.find("params");
      if (arguments && params != nullptr) {
        params->insert("arguments", std::move(*arguments));
        frame.arguments.reset();
        return frame;
      }
    }
  }
  auto whole = sql::read_json_tree(text, options);
  if (!whole) return std::unexpected(std::move(whole.error()));
  return RequestFrame{std::move(*whole), std::nullopt};
}

}  // namespace keldorn::mcp
