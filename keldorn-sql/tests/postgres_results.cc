/*
 * Builds psql scripts and cuts the printed output back into answers. One path numbers its SELECTs
 * and splits each line at the first bar; wrapping expressions with hex_text_of and decoding the
 * fields with unhex keeps that split unambiguous. The other puts a marker before each statement
 * and collects the lines up to the next marker. same_json stands apart and compares two parsed
 * trees recursively.
 */
#include "keldorn-sql/tests/postgres_results.h"

#include <fmt/format.h>

#include <sstream>

#include "keldorn-base/hex.h"

namespace keldorn::testing {

std::expected<std::map<std::size_t, std::string>, std::string> run_numbered_selects(
    const PostgresCluster& cluster, std::span<const std::string> items, std::string_view preamble) {
  std::string script(preamble);
  for (std::size_t i = 0; i < items.size(); ++i) {
    script += fmt::format("SELECT {}, {};\n", i, items[i]);
  }
  auto output = cluster.run_script(script);
  if (!output) return std::unexpected(std::move(output.error()));
  std::map<std::size_t, std::string> answers;
  std::istringstream lines(*output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t bar = line.find('|');
    // Preamble output containing a bar would reach stoul, which throws unless the text starts with
    // a number.
    if (bar == std::string::npos) continue;
    answers[std::stoul(line.substr(0, bar))] = line.substr(bar + 1);
  }
  return answers;
}

std::string hex_text_of(std::string_view expr) {
  // The cast comes before COALESCE so that '<null>' can replace a NULL of any type.
  return fmt::format("encode(convert_to(COALESCE(({})::text, '<null>'), 'UTF8'), 'hex')", expr);
}

std::string unhex(std::string_view hex) {
  std::string out;
  // Two digits make one byte, so "7c" becomes a bar; an odd last digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(base::hex_value(hex[i]) << 4 | base::hex_value(hex[i + 1])));
  }
  return out;
}

bool same_json(const sql::JsonTree& a, const sql::JsonTree& b, SameJsonNumber same_number) {
  using sql::JsonKind;
  using sql::JsonMember;
  using sql::JsonTree;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonKind::Null:
      return true;
    case JsonKind::Bool:
      return a.as_bool() == b.as_bool();
    case JsonKind::Number:
      return same_number(a.number_text(), b.number_text());
    case JsonKind::String:
      return a.as_string() == b.as_string();
    case JsonKind::Array:
      if (a.as_array().size() != b.as_array().size()) return false;
      for (std::size_t i = 0; i < a.as_array().size(); ++i) {
        if (!same_json(a.as_array()[i], b.as_array()[i], same_number)) return false;
      }
      return true;
    case JsonKind::Object:
      // With equal counts and unique keys, finding each member of a in b is enough, whatever the
      // order.
      if (a.members().size() != b.members().size()) return false;
      for (const JsonMember& m : a.members()) {
        const JsonTree* other = b.find(m.key);
        if (other == nullptr || !same_json(m.value, *other, same_number)) return false;
      }
      return true;
  }
  return false;
}

std::string marked_statement(std::string_view marker, std::string_view sql) {
  return fmt::format("\\echo {}\n{};\n\\if :ERROR\n\\echo PGERROR\n\\endif\n", marker, sql);
}

std::map<std::string, std::vector<std::string>> marked_sections(const std::string& output) {
  std::map<std::string, std::vector<std::string>> sections;
  std::string current;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("S:") || line.starts_with("T:")) {
      current = line;
      // Creates the section even when no lines follow.
      sections[current];
    } else if (!current.empty()) {
      sections[current].push_back(line);
    }
  }
  return sections;
}

bool section_failed(const std::vector<std::string>& lines) {
  return !lines.empty() && lines.back() == "PGERROR";
}

}  // namespace keldorn::testing
