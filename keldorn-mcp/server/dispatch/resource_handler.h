// A source of resources reached by URI. A handler answers a URI it does not recognise
// with a refusal, so the next handler can be offered it; a URI it claims ends in
// contents or a ResourceError.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keldorn-mcp/server/tool/tool.h"

namespace keldorn::mcp {

struct ResourceTemplate {
  std::string uri_template;
  std::string name;
  std::string description;
  std::string mime_type;
};

struct ResourceContents {
  std::string uri;
  std::string mime_type;
  std::string text;
};

struct ResourceError {
  enum class Kind { NotFound, InvalidParams, LimitExceeded, Internal };
  Kind kind;
  std::string message;
};

struct UriDeclined {};

using ResourceReadOutcome = std::variant<UriDeclined, std::vector<ResourceContents>, ResourceError>;

class ResourceHandler {
 public:
  virtual ~ResourceHandler() = default;
  virtual ResourceTemplate resource_template() const = 0;
  virtual ResourceReadOutcome read(const ToolContext& context, const std::string& uri) const = 0;
};

}  // namespace keldorn::mcp
