/*
 * Reads the re-embed mark out of a region's metadata JSON. The result has three outcomes: no mark,
 * a complete mark, or an error. Metadata without any mark key is valid and gives no mark, but a
 * single mark key makes all five required, so a half-written mark is never taken for "no re-embed
 * running". Fields are checked in key order, and the error names the first one that fails.
 */
#include "keldorn-mem/engine/region_metadata.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "keldorn-base/ascii.h"
#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mem {

namespace {

// The parser picks keys by index, so their order here has to match the fields it fills.
constexpr std::array<std::string_view, 5> kMarkKeys = {"reembed_to_model", "reembed_to_dim",
                                                       "reembed_to_metric", "reembed_done_through",
                                                       "reembed_phase"};

std::unexpected<MemoryError> invalid_mark(std::int64_t region_id, std::string_view key) {
  return std::unexpected(MemoryError::text(fmt::format(
      "memory region {} has an incomplete or invalid re-embed mark ({})", region_id, key)));
}

// Digits after an optional '+', 1 to 65535.
std::optional<std::uint16_t> parse_dim(std::string_view text) {
  // "+384" gives 384, while "384.0" fails at the point and "0" is refused at the end.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so `value` is at most 65535 before the next step and 655359 after
    // it, well within 32 bits however long the text is.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::int64_t> parse_progress(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12.5" and "1e3" stop early and are refused, as are negative
  // numbers and values beyond 64 bits. Zero is valid.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

MemoryResult<std::optional<RegionMetadata>> parse_region_metadata(
    std::int64_t region_id, std::optional<std::string_view> text) {
  // Absent metadata is a success with an empty optional, not an error.
  if (!text) return std::optional<RegionMetadata>{};
  auto tree = read_engine_json(*text);
  if (!tree) {
    return std::unexpected(MemoryError::text(
        fmt::format("memory region metadata is malformed JSON: {}", tree.error())));
  }
  if (!tree->is_object()) {
    return std::unexpected(MemoryError::text("memory region metadata must be a JSON object"));
  }
  bool any = false;
  // A key counts by being present, whatever its value. {"note": 1} holds no mark, while
  // {"reembed_phase": "repair"} alone is an error naming `reembed_to_model`, the first key
  // checked.
  for (std::string_view key : kMarkKeys) any |= tree->find(key) != nullptr;
  if (!any) return std::optional<RegionMetadata>{};

  RegionMetadata mark;
  const sql::JsonTree* model = tree->find(kMarkKeys[0]);
  if (model == nullptr || !model->is_string() || model->as_string().empty()) {
    return invalid_mark(region_id, kMarkKeys[0]);
  }
  mark.reembed_to_model = model->as_string();
  const sql::JsonTree* dim = tree->find(kMarkKeys[1]);
  std::optional<std::uint16_t> dim_value;
  // A missing key, a non-number and an out-of-range number all leave `dim_value` empty and share
  // one error; the progress field below works the same way.
  if (dim != nullptr && dim->is_number()) dim_value = parse_dim(dim->number_text());
  if (!dim_value) return invalid_mark(region_id, kMarkKeys[1]);
  mark.reembed_to_dim = *dim_value;
  const sql::JsonTree* metric = tree->find(kMarkKeys[2]);
  if (metric == nullptr || !metric->is_string()) return invalid_mark(region_id, kMarkKeys[2]);
  auto metric_value = parse_stored_metric(metric->as_string());
  if (!metric_value) return invalid_mark(region_id, kMarkKeys[2]);
  mark.reembed_to_metric = *metric_value;
  const sql::JsonTree* done = tree->find(kMarkKeys[3]);
  std::optional<std::int64_t> done_value;
  if (done != nullptr && done->is_number()) done_value = parse_progress(done->number_text());
  if (!done_value) return invalid_mark(region_id, kMarkKeys[3]);
  mark.reembed_done_through = *done_value;
  const sql::JsonTree* phase = tree->find(kMarkKeys[4]);
  if (phase != nullptr && phase->is_string() && phase->as_string() == "vectors") {
    mark.reembed_phase = ReembedPhase::Vectors;
  } else if (phase != nullptr && phase->is_string() && phase->as_string() == "repair") {
    mark.reembed_phase = ReembedPhase::Repair;
  } else {
    // Any other phase word is refused rather than defaulted, since the phase must be one of the
    // two known states.
    return invalid_mark(region_id, kMarkKeys[4]);
  }
  return std::optional<RegionMetadata>(std::move(mark));
}

MemoryResult<std::optional<RegionMetadata>> read_region_metadata(sql::Connection& conn,
                                                                 std::int64_t region_id) {
  std::array<sql::Value, 1> params{sql::Value::integer(region_id)};
  // The cast makes the JSON arrive as text, while SQL NULL stays null and fails the tag test
  // below.
  auto rows = conn.query("SELECT CAST(metadata AS TEXT) FROM memory_regions WHERE id = $1", params);
  if (!rows) return std::unexpected(from_sql_error(std::move(rows.error())));
  // A region without a row and a region with NULL metadata both read as no mark, so the result
  // does not show whether the region exists.
  if (rows->rows.empty() || rows->rows.front().empty() ||
      rows->rows.front().front().tag() != sql::ValueTag::Text) {
    return std::optional<RegionMetadata>{};
  }
  return parse_region_metadata(region_id, rows->rows.front().front().as_text());
}

}  // namespace keldorn::mem
