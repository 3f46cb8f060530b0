// Where installed models live, and two helpers every snapshot check shares: a
// link-preserving existence probe and the hex rendering of digests.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace keldorn::mcp {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// From --models-dir, else KELDORN_MODELS_DIR, else USERPROFILE or HOME joined with
// ".keldorn/models". Names the directory only: nothing is created or inspected, and
// the path is kept as given (not trimmed, not made absolute).
std::expected<std::string, std::string> models_dir(const std::optional<std::string>& option,
                                                   const EnvironmentLookup& environment);
std::expected<std::string, std::string> models_dir(const std::optional<std::string>& option);

// Whether anything (a dangling link included) is at `path`, without following a link;
// any failure other than "not found" is "inspect {path}: {os text}".
std::expected<bool, std::string> probe_path(const std::string& path);

std::string hex_digest(std::span<const std::uint8_t, 32> digest);

// `base` and `name` with one separator between them.
std::string join_path(const std::string& base, std::string_view name);

}  // namespace keldorn::mcp
