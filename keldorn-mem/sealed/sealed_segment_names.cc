/*
 * Formats and parses the names under which a region's segment is stored. Parsing a tree name is
 * strict and ends in a round trip through the formatter, while parsing a key row's key takes just
 * the region id.
 */
#include "keldorn-mem/sealed/sealed_segment_names.h"

#include <fmt/format.h>

#include <charconv>

#include "keldorn-mem/engine/atoms_tables.h"

namespace keldorn::mem {

namespace {

constexpr std::string_view kTreePrefix = "__annseg_r";
constexpr std::string_view kKeyPrefix = "annseg_";

// A decimal i64 with an optional sign, the whole text; none on overflow.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  // from_chars takes a minus sign but no plus, so one plus is removed here; a second one is
  // refused by the next line.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string sealed_segment_tree_name(std::int64_t region_id, std::string_view atoms_table) {
  return fmt::format("__annseg_r{}__{}", region_id, atoms_table);
}

std::optional<SegmentTreeName> parse_sealed_segment_tree_name(std::string_view name) {
  if (name.size() < kTreePrefix.size() || !name.starts_with(kTreePrefix)) return std::nullopt;
  std::string_view rest = name.substr(kTreePrefix.size());
  // The first "__" ends the region id, so any later one stays part of the table name.
  std::size_t split = rest.find("__");
  if (split == std::string_view::npos) return std::nullopt;
  auto region_id = parse_signed_decimal(rest.substr(0, split));
  if (!region_id) return std::nullopt;
  std::string_view table = rest.substr(split + 2);
  auto kind = parse_atoms_table_name(table);
  if (!kind || !kind->encrypted) return std::nullopt;
  // "__annseg_r07__" before a valid table parses as region 7 but formats back with "r7", so it is
  // refused.
  if (sealed_segment_tree_name(*region_id, table) != name) return std::nullopt;
  return SegmentTreeName{*region_id, std::string(table)};
}

std::string annseg_meta_key(std::int64_t region_id, std::string_view field) {
  return fmt::format("annseg_{}:{}", region_id, field);
}

std::optional<std::int64_t> annseg_meta_key_region(std::string_view key) {
  if (!key.starts_with(kKeyPrefix)) return std::nullopt;
  std::string_view rest = key.substr(kKeyPrefix.size());
  std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // There is no round trip here: "annseg_07:gen" gives region 7.
  return parse_signed_decimal(rest.substr(0, colon));
}

}  // namespace keldorn::mem
