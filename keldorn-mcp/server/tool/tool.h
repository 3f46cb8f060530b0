// The interface every memory tool implements, and the records that pass through it. A
// tool is a stateless adapter from JSON arguments to engine calls: it reads and checks
// its arguments, calls the engine and returns a result object, or a ToolError saying
// whether the agent or the server is to blame. A tool whose results are large, flat and
// link no resources may also write a result's compact JSON text itself, byte for byte
// what the JSON writer makes of the object, so the server answers without the object.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-mcp/protocol/json_tape.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/json/json_writer.h"

namespace keldorn::mem {
class MemoryEngine;
}

namespace keldorn::mcp {

using sql::JsonTree;

struct ToolContext {
  std::shared_ptr<mem::MemoryEngine> engine;
  std::string region;
  bool allow_protected_memory_erasure = false;
};

struct ToolAnnotations {
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> idempotent;
  std::optional<bool> open_world;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  JsonTree input_schema;
  ToolAnnotations annotations;
  std::optional<JsonTree> output_schema;
};

struct ToolError {
  enum class Kind { InvalidArguments, Rejected, Internal };
  Kind kind;
  std::string message;
};

struct ResourceLink {
  std::string uri;
  std::string name;
  std::optional<std::string> mime_type;
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string_view name() const = 0;
  virtual ToolDefinition definition() const = 0;
  // `arguments` is always an object.
  virtual std::expected<JsonTree, ToolError> call(const ToolContext& context,
                                                  JsonTree arguments) const = 0;
  virtual std::vector<ResourceLink> resource_links(const ToolContext& context,
                                                   const JsonTree& result) const = 0;

  // True when the server calls call_for_text instead of call; the tool's results then
  // link no resources.
  virtual bool writes_result_text() const { return false; }
  // The text of the result call would return, with the same errors.
  virtual std::expected<std::string, ToolError> call_for_text(const ToolContext& context,
                                                              JsonTree arguments) const {
    auto result = call(context, std::move(arguments));
    if (!result) return std::unexpected(std::move(result.error()));
    return sql::json_text(*result);
  }
  // The same call with the arguments object as the reader's events; by default on the
  // tree they make.
  virtual std::expected<std::string, ToolError> call_for_text_from_tape(
      const ToolContext& context, const JsonTape& arguments) const {
    auto tree = arguments.tree();
    if (!tree) return std::unexpected(ToolError{ToolError::Kind::Internal, tree.error()});
    return call_for_text(context, std::move(*tree));
  }
};

}  // namespace keldorn::mcp
