// What the comparison tests share over a PostgreSQL cluster: numbered one-value SELECTs
// run in one script and read back per number, a select-list wrapping that carries any
// text (line feeds and bars included) through psql's row layout as hex, the test of two
// JSON values being the same value (members by key, numbers by a rule the caller
// gives), and scripts of marked sections read back per marker. A number psql printed
// no row for is missing from the answers.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/tests/postgres_cluster.h"

namespace keldorn::testing {

// Runs `preamble`, then "SELECT i, <items[i]>;" for every i, and gives each number's
// field as printed.
std::expected<std::map<std::size_t, std::string>, std::string> run_numbered_selects(
    const PostgresCluster& cluster, std::span<const std::string> items,
    std::string_view preamble = {});

// The select-list text of `expr`'s value as text, NULL as "<null>", hex-encoded; and
// the text back from the hex.
std::string hex_text_of(std::string_view expr);
std::string unhex(std::string_view hex);

using SameJsonNumber = bool (*)(const std::string& a, const std::string& b);

bool same_json(const sql::JsonTree& a, const sql::JsonTree& b, SameJsonNumber same_number);

// A section of a marked script: "\echo <marker>" (the marker starting "S:" or "T:"),
// then the statement, then a "PGERROR" line when the statement failed.
std::string marked_statement(std::string_view marker, std::string_view sql);
// Each marker's lines (a statement's rows in psql's unaligned layout, NULL empty).
std::map<std::string, std::vector<std::string>> marked_sections(const std::string& output);
bool section_failed(const std::vector<std::string>& lines);

}  // namespace keldorn::testing
