// test_echo, the one tool of the test server and of the dispatch tests: it echoes its
// text (repeated `repeat` times), can wait `delay_ms` in 10 ms slices while watching the
// request's cancellation flag, and can fail on demand ("rejected", "internal", "throw").
// Once it sees the flag it still holds its request `linger_ms` before it returns, so a test
// can send lines that meet the cancelled id still in flight without racing the worker.
// Made to write its results' text, it answers through the text road the server takes
// for such tools.
#pragma once

#include <charconv>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-mcp/server/tool/tool.h"
#include "keldorn-sql/json/json_tree_builder.h"

namespace keldorn::mcp::testing {

inline JsonTree parse_json_literal(std::string_view text) {
  auto tree = sql::read_json_tree(text);
  if (!tree) throw std::logic_error("bad JSON literal in a test: " + tree.error().text());
  return std::move(*tree);
}

class EchoTool final : public Tool {
 public:
  using FlagSource = std::function<buffer::SharedCancelFlag()>;

  explicit EchoTool(FlagSource flag, bool writes_text = false)
      : flag_(std::move(flag)), writes_text_(writes_text) {}

  bool writes_result_text() const override { return writes_text_; }

  std::string_view name() const override { return "test_echo"; }

  ToolDefinition definition() const override {
    return ToolDefinition{
        .name = "test_echo",
        .description = "Echoes its text back; a stand-in for the memory tools in tests.",
        .input_schema = parse_json_literal(
            R"({"type":"object","properties":{"text":{"type":"string"},)"
            R"("delay_ms":{"type":"integer","minimum":0},"linger_ms":{"type":"integer","minimum":0},)"
            R"("repeat":{"type":"integer","minimum":1},)"
            R"("fail":{"type":"string","enum":["rejected","internal","throw"]}},)"
            R"("required":["text"],"additionalProperties":false})"),
        .annotations = {.read_only = true,
                        .destructive = false,
                        .idempotent = true,
                        .open_world = false},
        .output_schema =
            parse_json_literal(R"({"type":"object","properties":{"text":{"type":"string"}},)"
                               R"("required":["text"],"additionalProperties":false})"),
    };
  }

  std::expected<JsonTree, ToolError> call(const ToolContext&, JsonTree arguments) const override {
    const JsonTree* text = arguments.find("text");
    if (text == nullptr || !text->is_string()) {
      return std::unexpected(ToolError{ToolError::Kind::InvalidArguments, "missing field `text`"});
    }
    std::uint64_t delay_ms = 0, linger_ms = 0, repeat = 1;
    if (!read_count(arguments, "delay_ms", delay_ms) ||
        !read_count(arguments, "linger_ms", linger_ms) ||
        !read_count(arguments, "repeat", repeat)) {
      return std::unexpected(ToolError{ToolError::Kind::InvalidArguments, "expected an integer"});
    }
    for (std::uint64_t waited = 0; waited < delay_ms; waited += 10) {
      if (buffer::is_cancelled(flag_().get())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
        return std::unexpected(ToolError{ToolError::Kind::Rejected, "the operation was cancelled"});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (const JsonTree* fail = arguments.find("fail"); fail && fail->is_string()) {
      if (fail->as_string() == "rejected") {
        return std::unexpected(ToolError{ToolError::Kind::Rejected, "echo refused on request"});
      }
      if (fail->as_string() == "internal") {
        return std::unexpected(ToolError{ToolError::Kind::Internal, "echo broke on request"});
      }
      if (fail->as_string() == "throw") throw std::runtime_error("echo threw on request");
    }
    std::string out;
    out.reserve(text->as_string().size() * repeat);
    for (std::uint64_t i = 0; i < repeat; ++i) out += text->as_string();
    return JsonTree::object({{"text", JsonTree::string(std::move(out))}});
  }

  std::vector<ResourceLink> resource_links(const ToolContext&, const JsonTree&) const override {
    return {};
  }

 private:
  static bool read_count(const JsonTree& arguments, std::string_view key, std::uint64_t& out) {
    const JsonTree* v = arguments.find(key);
    if (v == nullptr) return true;
    if (!v->is_number()) return false;
    const std::string& t = v->number_text();
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  }

  FlagSource flag_;
  bool writes_text_;
};

}  // namespace keldorn::mcp::testing
