// mem_recall's argument record: read member by member in name order with the shared
// reader's messages, then checked in a fixed order. Texts stay untrimmed; the blank
// checks look at a trimmed view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-mcp/server/tool/argument_reader.h"

namespace keldorn::mcp {

struct FusionWeightsArgs {
  float semantic = 0;
  float keyword = 0;
  float recency = 0;
  float importance = 0;
};

struct RecallArgs {
  std::string query;
  std::uint32_t k = 5;
  std::vector<std::string> kinds;
  std::optional<JsonTree> payload_filter;
  std::uint32_t graph_depth = 0;
  std::vector<std::string> graph_edge_kinds;
  std::optional<FusionWeightsArgs> weights;
  bool include_superseded = false;
  bool provenance = false;
  bool attest = false;
};

ArgumentResult<RecallArgs> read_recall_arguments(const JsonTree& arguments);

// The first failed check's message, or nothing.
std::optional<std::string> validate_recall_arguments(const RecallArgs& args);

}  // namespace keldorn::mcp
