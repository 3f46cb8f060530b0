/*
 * Turns the argument list into a PullArguments or a ServeConfig in one left-to-right pass.
 * parse_command_line picks the parser, and parse_serve handles the options with special values
 * itself and looks up the rest in kValueOptions, whose member pointers say which config field
 * takes the value. Required options are checked only after the loop, so a bad argument is reported
 * ahead of a missing --db or --embedder. An option given twice keeps its last value.
 */
#include "keldorn-mcp/main/command_line.h"

#include <fmt/format.h>

#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mcp {

namespace {

constexpr std::string_view kPullUsage =
    "usage: pull <e5-large|e5-large-v2|bge-small|bge-base|bge-large|minilm|ms-marco-minilm> "
    "[--models-dir <dir>]";

std::expected<ProgramCommand, std::string> parse_pull(std::span<const std::string> args) {
  PullArguments pull;
  bool have_model = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--models-dir") {
      if (i + 1 == args.size()) return std::unexpected("--models-dir needs a path");
      // The next argument is taken as it stands, even if it starts with "--", and the increment
      // keeps the loop from reading it again as a model name.
      pull.models_dir = args[++i];
    } else if (!arg.starts_with("--") && !have_model) {
      pull.model = arg;
      have_model = true;
    } else {
      // A second bare word ends here too: `pull minilm bge-base` fails on "bge-base". Whether the
      // model exists is left to run_pull.
      return std::unexpected(fmt::format("unknown pull argument: {}", arg));
    }
  }
  if (!have_model) return std::unexpected(std::string(kPullUsage));
  return pull;
}

// Options that take a value: the field it sets and the message when none follows.
struct ValueOption {
  std::string_view name;
  std::string_view missing;
  // Each table row sets exactly one of the two pointers; parse_serve uses optional_text whenever
  // text is null.
  std::string ServeConfig::*text = nullptr;
  std::optional<std::string> ServeConfig::*optional_text = nullptr;
};

constexpr ValueOption kValueOptions[] = {
    {"--db", "--db needs a path", &ServeConfig::db, nullptr},
    {"--region", "--region needs a name", &ServeConfig::region, nullptr},
    {"--embedder", "--embedder needs a name", &ServeConfig::embedder, nullptr},
    {"--reranker", "--reranker needs a name", nullptr, &ServeConfig::reranker},
    {"--models-dir", "--models-dir needs a path", nullptr, &ServeConfig::models_dir},
    {"--model-dir", "--model-dir needs a path", nullptr, &ServeConfig::model_dir},
    {"--reranker-dir", "--reranker-dir needs a path", nullptr, &ServeConfig::reranker_dir},
};

std::expected<ProgramCommand, std::string> parse_serve(std::span<const std::string> args) {
  ServeConfig config;
  bool have_db = false, have_embedder = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool has_value = i + 1 < args.size();
    if (arg == "--allow-protected-memory-erasure") {
      config.allow_protected_memory_erasure = true;
      continue;
    }
    if (arg == "--region-mode") {
      if (!has_value)
        return std::unexpected("--region-mode must be encrypted|plaintext, got (nothing)");
      const std::string& mode = args[++i];
      if (mode == "encrypted") {
        config.region_mode = RegionMode::Encrypted;
      } else if (mode == "plaintext") {
        config.region_mode = RegionMode::Plaintext;
      } else {
        return std::unexpected(
            fmt::format("--region-mode must be encrypted|plaintext, got {}", mode));
      }
      continue;
    }
    if (arg == "--tool-rate-limit") {
      if (!has_value) return std::unexpected("--tool-rate-limit needs calls per minute");
      auto limit = parse_rate_limit(args[++i]);
      if (!limit) return std::unexpected("--tool-rate-limit must be a positive integer");
      config.tool_rate_limit = *limit;
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : kValueOptions) {
      if (arg == candidate.name) option = &candidate;
    }
    // An unknown name is reported before a missing value, because the message for a missing value
    // comes from the matched row.
    if (option == nullptr) return std::unexpected(fmt::format("unknown argument: {}", arg));
    if (!has_value) return std::unexpected(std::string(option->missing));
    const std::string& value = args[++i];
    if (option->text != nullptr) {
      config.*(option->text) = value;
    } else {
      config.*(option->optional_text) = value;
    }
    // These flags record that the option appeared, whatever its value, so `--embedder ""` passes
    // the check for a missing option and fails below on the empty name.
    have_db = have_db || option->text == &ServeConfig::db;
    have_embedder = have_embedder || option->text == &ServeConfig::embedder;
  }
  if (!have_db) return std::unexpected("--db <path> is required");
  if (!have_embedder) {
    return std::unexpected(
        "--embedder <name> is required; choose a semantic model or pass --embedder mock "
        "explicitly for keyword-only recall");
  }
  std::string_view trimmed = sql::parser::trim_unicode(config.embedder);
  if (trimmed.empty()) return std::unexpected("--embedder needs a non-empty name");
  // The temporary string is complete before the assignment, so a view into config.embedder is not
  // read while that string is being overwritten.
  config.embedder = std::string(trimmed);
  return config;
}

}  // namespace

std::optional<std::uint32_t> parse_rate_limit(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. "4294967296" reaches 429496729, then
    // 4294967296, and is refused; "+007" gives 7.
    if (value > 4294967295u) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::expected<ProgramCommand, std::string> parse_command_line(std::span<const std::string> args) {
  // An empty list goes to parse_serve, which answers that --db is required.
  if (!args.empty() && args.front() == "pull") return parse_pull(args.subspan(1));
  return parse_serve(args);
}

}  // namespace keldorn::mcp
